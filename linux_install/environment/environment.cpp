/*
 * Reads sudo's user, the display and the injected fields from environment variables, and decodes
 * base64url text. Unusable input gives 0 or an empty string, never an error. Each call reads its
 * variable anew, so nothing is cached between calls.
 */
#include "linux_install/environment/environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/linex/linux_misc.h"
#include "enterprise/common/strings/base64.h"
#include "linux_install/setup_log/setup_log.h"

namespace {
constexpr const char kNoInjectedData[] = "incipiens";
}  // namespace

unsigned GetSudoUid() {
  const char* value = std::getenv("SUDO_UID");
  if (!value || !*value) return 0;
  // strtoul sets errno on failure but does not clear it on success.
  errno = 0;
  char* end = nullptr;
  unsigned long uid = std::strtoul(value, &end, 10);
  // strtoul accepts a minus sign and negates the value, hence the check for it. 0xFFFFFFFF is
  // excluded because it is (uid_t)-1, which names no user.
  if (errno != 0 || *end != '\0' || *value == '-' || uid > 0xFFFFFFFEul) return 0;
  LinuxEx::PasswdEntry entry;
  if (!LinuxEx::GetPasswdEntry(static_cast<uint32_t>(uid), entry)) return 0;
  return static_cast<unsigned>(uid);
}

bool IsDisplayAvailable() { return std::getenv("DISPLAY") != nullptr; }

std::string GetInjectedParameter(unsigned index) {
  const char* data = std::getenv("CORVANE_INJECTED_DATA");
  bool has_data = data && std::strncmp(data, kNoInjectedData, std::strlen(kNoInjectedData)) != 0;
  SetupLog::Instance().Info("GetInjectedParameter called for index %u, hasData: %s", index,
                            has_data ? "true" : "false");
  if (!has_data) return {};
  std::string field;
  unsigned current = 0;
  // Stops once the wanted field has been passed: in "a~~c", index 1 meets two separators in a row
  // and stays empty.
  for (const char* p = data; *p && current <= index; ++p) {
    if (*p == '~')
      ++current;
    else if (current == index)
      field += *p;
  }
  SetupLog::Instance().Info("GetInjectedParameter returning %s for index %u", field.c_str(), index);
  return field;
}

std::string Base64UrlDecode(const std::string& text) {
  if (text.empty()) return {};
  // Rounded up to cover a tail without padding: 3 characters reserve 3 bytes and "aGk" fills 2.
  std::vector<uint8_t> bytes((text.size() * 3 + 6) / 4);
  uint8_t* end = Common::Base64DecodeCore(bytes.data(), text.data(), text.data() + text.size(),
                                          Common::kBase64UrlDecodeTable, false);
  if (!end) return {};
  return std::string(bytes.data(), end);
}
