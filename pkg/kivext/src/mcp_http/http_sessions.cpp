/*
 * Turns bytes from a caller's random source into session ids, and supplies a getrandom source that
 * asks again until the whole buffer is filled.
 */
#include "http_sessions.hpp"

#include <sys/random.h>

#include <cerrno>

namespace kivext_mcp {

bool SystemRandom(unsigned char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::getrandom(out + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

kivext::Result<std::string> NewSessionId(const RandomSource& random) {
  unsigned char bytes[16];
  // An empty std::function is tested first, since calling it would throw.
  if (!random || !random(bytes, sizeof bytes)) {
    return kivext::Error{"no random bytes for a session id"};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    // High nibble first: 0x3A becomes "3a".
    id += kHex[b >> 4];
    id += kHex[b & 0xF];
  }
  return id;
}

}  // namespace kivext_mcp
