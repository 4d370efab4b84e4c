// libcurl's debug output as trace lines of the "curl" category. Secrets
// never reach a line: authorisation header values and all transferred data
// are written as "*****".
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <curl/curl.h>

namespace Http::Curl {

struct CurlTraceLine {
  const char* format;  // one "%s", for the text
  std::string text;
};

// The line for one debug event; nothing for the kinds that are not traced.
std::optional<CurlTraceLine> MakeCurlTraceLine(curl_infotype kind, const char* data, size_t size);

// CURLOPT_DEBUGFUNCTION: writes the event's line through the trace.
int curlDebugCallback(CURL* handle, curl_infotype kind, char* data, size_t size, void* user_data);

}  // namespace Http::Curl
