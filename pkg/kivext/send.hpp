// The definition of ExtensionImpl::send, the one output path of every frame. Private to the
// runtime: the frame records are internal, so only the runtime's own files include this.
#pragma once

#include <mutex>
#include <string>

#include <kivext/result.hpp>

#include "extension_impl.hpp"
#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"
#include "sys_io.hpp"

namespace kivext::detail {

// Encoding happens before the write lock is taken, so concurrent senders encode in parallel
// and only their writes are serialised; a frame that cannot be encoded writes nothing and
// never touches the lock.
//
// A long frame (a render or reply of a long list) is encoded in pieces under the write lock
// instead, each piece written as it fills: the line never sits in memory whole beside the
// texts it is made of, and the host reads one piece while the next is encoded. Only frames
// that cannot fail to encode go this way, so the rule above still holds for the others.
template <class FrameRecord>
Status ExtensionImpl::send(const FrameRecord& v) {
  if constexpr (!extproto::kMayFailToEncode<FrameRecord>) {
    if (extproto::EncodedSizeHint(v) >= 2 * extproto::kPieceBytes) {
      std::lock_guard<std::mutex> lock(writeMu);
      return extproto::EncodeInPieces(
          v, [this](std::string_view piece) { return writeAll(out, piece); });
    }
  }
  Result<std::string> line = extproto::Encode(v);
  if (!line.ok()) return line.error();
  return writeLine(*line);
}

}  // namespace kivext::detail
