// Where one visible character (an extended grapheme cluster: a letter with its combining
// marks, a flag, a family emoji joined with zero-width joiners) starts and ends in UTF-8 text.
#pragma once

#include <cstddef>
#include <string_view>

namespace kivext_host {

// Returns the byte offset where the cluster that ends at pos begins (0 when pos is 0).
std::size_t PreviousGraphemeStart(std::string_view text, std::size_t pos);

// Returns the byte offset where the cluster that starts at pos ends (text.size() at the end).
std::size_t NextGraphemeEnd(std::string_view text, std::size_t pos);

}  // namespace kivext_host
