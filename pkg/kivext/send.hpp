// The definition of ExtensionImpl::send, the one output path of every frame. Private to the
// runtime: the frame records are internal, so only the runtime's own files include this.
#pragma once

#include <string>

#include <kivext/result.hpp>

#include "extension_impl.hpp"
#include "extproto/extproto.hpp"

namespace kivext::detail {

// Encoding happens before the write lock is taken, so concurrent senders encode in parallel
// and only their writes are serialised; a frame that cannot be encoded writes nothing and
// never touches the lock.
template <class FrameRecord>
Status ExtensionImpl::send(const FrameRecord& v) {
  Result<std::string> line = extproto::Encode(v);
  if (!line.ok()) return line.error();
  return writeLine(*line);
}

}  // namespace kivext::detail
