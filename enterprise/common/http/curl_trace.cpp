#include "enterprise/common/http/curl_trace.h"

#include <string_view>

#include "logging/log.h"

namespace Http::Curl {
namespace {

constexpr const char* kMask = "*****";

// ASCII only: header names never depend on the user's locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsAuthorisationHeader(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return EqualsIgnoringCase(name, "Authorization") || EqualsIgnoringCase(name, "Proxy-Authorization");
}

// A header block (libcurl hands over a whole request's headers at once)
// with the value of every authorisation line replaced, line ends kept.
std::string MaskHeaders(std::string_view block) {
  std::string out;
  out.reserve(block.size());
  while (!block.empty()) {
    size_t end = block.find('\n');
    std::string_view line = block.substr(0, end == std::string_view::npos ? block.size() : end + 1);
    block.remove_prefix(line.size());
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && IsAuthorisationHeader(line.substr(0, colon))) {
      out.append(line.substr(0, colon + 1));
      out.append(" ");
      out.append(kMask);
      if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n")
        out.append("\r\n");
      else if (line.back() == '\n')
        out.append("\n");
    } else {
      out.append(line);
    }
  }
  return out;
}

}  // namespace

std::optional<CurlTraceLine> MakeCurlTraceLine(curl_infotype kind, const char* data, size_t size) {
  const std::string_view text(data, data == nullptr ? 0 : size);
  switch (kind) {
    case CURLINFO_TEXT: return CurlTraceLine{"== Info: %s", std::string(text)};
    case CURLINFO_HEADER_IN: return CurlTraceLine{"=> Recv header: %s", MaskHeaders(text)};
    case CURLINFO_HEADER_OUT: return CurlTraceLine{"=> Send header: %s", MaskHeaders(text)};
    // Bodies carry device codes and tokens.
    case CURLINFO_DATA_IN: return CurlTraceLine{"=> Recv data: %s", kMask};
    case CURLINFO_DATA_OUT: return CurlTraceLine{"=> Send data: %s", kMask};
    case CURLINFO_SSL_DATA_IN: return CurlTraceLine{"=> Recv SSL data: %s", kMask};
    case CURLINFO_SSL_DATA_OUT: return CurlTraceLine{"=> Send SSL data: %s", kMask};
    default: return std::nullopt;
  }
}

int curlDebugCallback(CURL*, curl_infotype kind, char* data, size_t size, void*) {
  std::optional<CurlTraceLine> line = MakeCurlTraceLine(kind, data, size);
  if (line) {
    // The format comes from the table above, never from the data.
    Logging::LogFormat(__FILE__, "curlDebugCallback", __LINE__, 1, "curl", line->format, line->text.c_str());
  }
  return 0;
}

}  // namespace Http::Curl
