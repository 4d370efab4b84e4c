// Whether a URL names the https scheme. The clients that send a password, a
// device code or a token check their server's address with it before they
// send anything.
#pragma once

#include <string_view>

namespace Http {

// True when `url` begins with "https://" in any ASCII case (whatever the
// locale); a URL without a scheme is not https.
bool IsHttpsUrl(std::string_view url);

}  // namespace Http
