/*
 * Reads a token from the first line of a file, and lifts the process's soft descriptor limit to
 * its hard one.
 */
#include "http_setup.hpp"

#include <sys/resource.h>

#include <fstream>

namespace kivext_mcp {

kivext::Result<std::string> ReadTokenFile(const std::string& file) {
  std::ifstream in(file);
  if (!in) return kivext::Error{"cannot read the token file " + file};
  std::string token;
  std::getline(in, token);
  // getline removes only the line feed, so a CRLF file leaves a carriage return here. Leading
  // blanks stay and fail the check below.
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t')) {
    token.pop_back();
  }
  if (token.empty()) return kivext::Error{"the token file " + file + " holds no token"};
  for (char c : token) {
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
      return kivext::Error{"the token in " + file + " must be visible ASCII without spaces"};
    }
  }
  return token;
}

void RaiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    // An unprivileged process may raise its soft limit this far.
    lim.rlim_cur = lim.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace kivext_mcp
