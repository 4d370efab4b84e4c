#include "linux_install/options/options.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

SetupOptions g_options;

namespace {
std::atomic<bool> g_oauth_allowed{true};
std::string g_program_path;
const char* g_program_name = "";
}  // namespace

void SetOptionText(char*& option, const char* value) {
  std::free(option);
  option = value ? ::strdup(value) : nullptr;
}

bool IsOAuthAllowed() { return g_oauth_allowed.load(std::memory_order_relaxed); }

void SetOAuthAllowed(bool allowed) { g_oauth_allowed.store(allowed, std::memory_order_relaxed); }

void ResolveProgramPath(char* argv0) {
  if (!argv0) return;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(argv0, nullptr), &std::free);
  g_program_path = resolved ? resolved.get() : argv0;
  const char* slash = std::strrchr(argv0, '/');
  g_program_name = slash ? slash + 1 : argv0;
}

const std::string& GetProgramPath() { return g_program_path; }

const char* GetProgramName() { return g_program_name; }

const ZafHelpers::HttpProxySettings* GetHttpProxyFromOptions() {
  static const std::unique_ptr<ZafHelpers::HttpProxySettings> record =
      []() -> std::unique_ptr<ZafHelpers::HttpProxySettings> {
    if (!g_options.http_proxy_host) return nullptr;
    auto settings = std::make_unique<ZafHelpers::HttpProxySettings>();
    settings->host = g_options.http_proxy_host;
    // The parser refuses ports outside 0..65535.
    settings->port = g_options.http_proxy_port != 0
                         ? static_cast<uint16_t>(g_options.http_proxy_port)
                         : uint16_t{80};
    if (g_options.http_proxy_login) settings->login = g_options.http_proxy_login;
    if (g_options.http_proxy_password) settings->password = g_options.http_proxy_password;
    return settings;
  }();
  return record.get();
}
