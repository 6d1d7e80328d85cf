// The host cuts the extension's output into lines by the protocol's one line splitter.
#pragma once

#include "extproto/line_splitter.hpp"

namespace kivext_host {

using extproto::kMaxLineBytes;
using extproto::LineSplitter;

}  // namespace kivext_host
