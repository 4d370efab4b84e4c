/*
 * Keeps the run's option values and derives from them what other code asks for. The program's path
 * comes from a descriptor and its name from argv[0], each independently of the other. The proxy
 * record freezes the proxy options at its first request, so they must be set before that.
 */
#include "linux_install/options/options.h"

#include <fcntl.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

SetupOptions g_options;

namespace {
std::atomic<bool> g_oauth_allowed{true};
std::string g_program_path;
const char* g_program_name = "";
}  // namespace

void SetOptionText(char*& option, const char* value) {
  // The old text is freed before `value` is copied, so `value` must not point into it, and
  // `option` must be null or come from malloc.
  std::free(option);
  option = value ? ::strdup(value) : nullptr;
}

bool IsOAuthAllowed() { return g_oauth_allowed.load(std::memory_order_relaxed); }

void SetOAuthAllowed(bool allowed) { g_oauth_allowed.store(allowed, std::memory_order_relaxed); }

void OpenOwnProgram() {
  if (!g_program_path.empty()) return;
  // Kept for the whole run, and from every child.
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  // Descriptor 3 gives "/proc/self/fd/3". After a failed open the path stays empty, so a later
  // call tries again.
  if (fd >= 0) g_program_path = "/proc/self/fd/" + std::to_string(fd);
}

void ResolveProgramPath(char* argv0) {
  if (!argv0) return;
  const char* slash = std::strrchr(argv0, '/');
  g_program_name = slash ? slash + 1 : argv0;
}

const std::string& GetProgramPath() { return g_program_path; }

const char* GetProgramName() { return g_program_name; }

const ZafHelpers::HttpProxySettings* GetHttpProxyFromOptions() {
  // A null result is kept too: a host set after the first call is not seen.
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
