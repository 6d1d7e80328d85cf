// Must not compile: Format of a type it cannot print fails with the readable assertion of
// <kivext/format.hpp>. The test suite compiles it and looks for that assertion's text.
#include <string>
#include <vector>

#include <kivext/format.hpp>

std::string unprintable() {
  return kivext::Format("%v", std::vector<int>{1, 2});
}
