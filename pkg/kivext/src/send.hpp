// The definition of ExtensionImpl::send, the one output path of every frame. Private to the
// runtime: the frame records are internal, so only the runtime's own files include this.
#pragma once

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
// Such a frame is never held back: it fills a pipe's worth on its own.
template <class FrameRecord>
Status ExtensionImpl::send(const FrameRecord& v) {
  if constexpr (!extproto::kMayFailToEncode<FrameRecord>) {
    if (extproto::EncodedSizeHint(v) >= 2 * extproto::kPieceBytes) {
      return output.WriteInPieces([&v](auto put) { return extproto::EncodeInPieces(v, put); });
    }
  }
  Result<std::string> line = extproto::Encode(v);
  if (!line.ok()) return line.error();
  return output.Write(*line);
}

// The same for a reply, whose failure to encode or write reaches nobody: the handler that
// made it has returned.
template <class FrameRecord>
void ExtensionImpl::sendReply(const FrameRecord& v) {
  if constexpr (!extproto::kMayFailToEncode<FrameRecord>) {
    if (extproto::EncodedSizeHint(v) >= 2 * extproto::kPieceBytes) {
      (void)output.WriteInPieces([&v](auto put) { return extproto::EncodeInPieces(v, put); },
                                 FrameOutput::Kind::kReply);
      return;
    }
  }
  Result<std::string> line = extproto::Encode(v);
  if (line.ok()) output.WriteReply(*line);
}

}  // namespace kivext::detail
