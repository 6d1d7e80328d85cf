// Where a JSON value typed or logged as text ends, found by its brackets and strings alone
// (no validation): for the prompt's lines that go on and the log's frames that fold.
#pragma once

#include <cstddef>
#include <string_view>

namespace kivext_host {

enum class JsonOpen {
  kClosed,    // the value has closed
  kNested,    // a brace or bracket is open at the end of the text
  kInString,  // and a string inside it too
};

struct JsonExtent {
  std::size_t end;  // just past the closing brace or bracket; the text's size when open
  JsonOpen open;
};

// Scans the value whose opening brace or bracket stands at text[start].
JsonExtent ScanJsonValue(std::string_view text, std::size_t start);

}  // namespace kivext_host
