// The definition of Extension::send, the one output path of every frame. Private to the
// runtime: the frame records are internal, so only the runtime's own files include this.
#pragma once

#include <string>

#include <kivext/extension.hpp>
#include <kivext/result.hpp>

#include "extproto/extproto.hpp"

namespace kivext {

// Encoding happens before the write lock is taken, so concurrent senders encode in parallel
// and only their writes are serialised; a frame that cannot be encoded writes nothing and
// never touches the lock.
template <class FrameRecord>
Status Extension::send(const FrameRecord& v) {
  Result<std::string> line = extproto::Encode(v);
  if (!line.ok()) return line.error();
  return writeLine(*line);
}

}  // namespace kivext
