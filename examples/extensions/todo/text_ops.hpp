// Text operations of the todo extension: lower-casing, trimming and the last character of a
// text. Texts are UTF-8 byte strings that are never checked on storage, so every operation
// here accepts any bytes: a byte that is not part of a valid UTF-8 sequence is one character
// of its own, kept as it is and never white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace todo {

// Returns the length of the valid UTF-8 sequence at s[i] and stores its code point in cp, or
// returns 0 when s[i] starts no valid sequence (overlong forms and surrogates included).
std::size_t decodeRune(std::string_view s, std::size_t i, char32_t& cp) noexcept;

// Returns whether cp has the Unicode White_Space property.
bool isWhiteSpace(char32_t cp) noexcept;

// Returns s with every code point mapped by the Unicode simple lower-case mapping (one code
// point to one, whatever the locale); invalid bytes are kept as they are.
std::string lowerCase(std::string_view s);

// Returns s without its leading and trailing White_Space characters.
std::string_view trimSpace(std::string_view s) noexcept;

// Returns the size in bytes of the last character of s: its last code point, or 1 when s does
// not end in a valid sequence, so that removing it always makes progress. 0 for an empty s.
std::size_t lastCharSize(std::string_view s) noexcept;

}  // namespace todo
