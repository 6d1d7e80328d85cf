// Lets GoogleTest show a record in a failure message as its encoded line.
#pragma once

#include <ostream>

#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"

namespace extproto {

inline void PrintLine(const Result<std::string>& line, std::ostream* os) {
  if (line.ok()) {
    *os << *line;
  } else {
    *os << "<unencodable: " << line.error().message << ">";
  }
}

#define EXTPROTO_DEFINE_PRINT_TO(R)                   \
  inline void PrintTo(const R& r, std::ostream* os) { \
    PrintLine(Encode(r), os);                         \
  }
EXTPROTO_FOR_EACH_RECORD(EXTPROTO_DEFINE_PRINT_TO)
#undef EXTPROTO_DEFINE_PRINT_TO

}  // namespace extproto
