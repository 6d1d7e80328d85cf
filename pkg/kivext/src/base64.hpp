// Base64 (RFC 4648, with padding), for bytes sent in JSON text. Private to the runtime.
#pragma once

#include <string>
#include <string_view>

namespace kivext::detail {

std::string base64(std::string_view bytes);

}  // namespace kivext::detail
