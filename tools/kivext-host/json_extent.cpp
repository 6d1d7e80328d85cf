/*
 * Walks the text once and counts open brackets, skipping those inside strings, so a brace in
 * quoted text does not end the value.
 */
#include "json_extent.hpp"

namespace kivext_host {

JsonExtent ScanJsonValue(std::string_view text, std::size_t start) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // Both kinds share one count: {"a":[1]} takes depth through 1, 2, 1 and 0.
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return {i + 1, JsonOpen::kClosed};
    }
  }
  return {text.size(), inString ? JsonOpen::kInString : JsonOpen::kNested};
}

}  // namespace kivext_host
