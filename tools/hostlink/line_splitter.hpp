// The host cuts the extension's output into lines by the protocol's one line splitter.
#pragma once

#include <cstddef>

#include "extproto/line_splitter.hpp"

namespace kivext_host {

using extproto::kMaxLineBytes;
using extproto::LineSplitter;

// The longest frame line the host takes from an extension. Far past the line limit that binds
// what the host sends: a request is small, while a reply may carry a whole list.
inline constexpr std::size_t kMaxFrameBytes = std::size_t{64} << 20;
// How much of a longer line the host keeps, to tell which request it answered.
inline constexpr std::size_t kOverlongHeadBytes = 4096;

}  // namespace kivext_host
