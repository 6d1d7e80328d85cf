// Must not compile: a constexpr field table that names one key twice. The test suite compiles
// it and looks for the name of the function whose call makes the table no constant.
#include <string>

#include <kivext/json/bind.hpp>

struct Args {
  std::string s;
  std::string t;
};

constexpr auto kArgsFields =
    kivext::json::Fields(kivext::json::Field("s", &Args::s), kivext::json::Field("s", &Args::t));
