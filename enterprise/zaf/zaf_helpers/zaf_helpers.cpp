/*
 * Reads and writes agent settings kept in the registry, passing text through UTF-8 and UTF-16
 * conversions at the boundary. The port lookup falls back to a default and traces a warning
 * instead of reporting failure. The proxy functions share one key: saving derives "Enabled" from
 * the host, and loading looks at that flag before it touches the caller's structure. Port numbers
 * from either source pass the same 1 to 65535 check.
 */
#include "enterprise/zaf/zaf_helpers/zaf_helpers.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "core/common/utf8_codec.h"
#include "core/file/unix/fs_name.h"
#include "core/include/common/registry/helpers.h"
#include "enterprise/common/settings/settings.h"
#include "enterprise/common/strings/placeholders.h"
#include "logging/trace.h"
#include "logging/tracer.h"

namespace ZafHelpers {
namespace {

constexpr const char* kPortSetting = "Software/Corvane/Quillstream/Settings/ZafHttpPort";
constexpr const char16_t* kPortKey = u"Software\\Corvane\\Quillstream\\Settings";
constexpr const char16_t* kPortValue = u"ZafHttpPort";
constexpr const char16_t* kProxyKey = u"Software\\Corvane\\Global\\HttpProxy";

std::u16string Wide(const std::string& utf8) {
  std::u16string out;
  Common::Utf8ToUtf16(utf8.c_str(), static_cast<std::ptrdiff_t>(utf8.size()), out);
  return out;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  Common::Utf16ToUtf8(text.c_str(), static_cast<std::ptrdiff_t>(text.size()), out);
  return out;
}

bool IsPort(uint64_t value) { return value >= 1 && value <= 65535; }

// Decimal digits only, optionally surrounded by spaces; false for anything else.
bool ParsePort(const std::u16string& text, uint32_t& port) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
    value = value * 10 + (text[i] - u'0');
    // Leaving at the first excess keeps the value small before the next multiplication, so no
    // length of digits can wrap it. For "65536" the fifth digit gives 6553 * 10 + 6 = 65536 and
    // the text is refused.
    if (value > 65535) return false;
  }
  while (i < text.size() && text[i] == u' ') ++i;
  // No digits means empty or blank text, and an index short of the end means something follows the
  // number, as in "80x" or "80 81". "0" passes both tests and is stopped by IsPort.
  if (digits == 0 || i != text.size() || !IsPort(value)) return false;
  port = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

std::string FormatWithNumber(const std::string& pattern, uint32_t value) {
  char digits[30];
  std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  return Common::SubstitutePlaceholders(pattern, {digits});
}

uint32_t GetHttpServerPortNumber() {
  std::u16string text;
  Common::Error error;
  // Text is tried first. Only a type mismatch leads to the numeric read; text that is present but
  // not a port, or any other error, goes straight to the default.
  Settings::Get(kPortSetting, text, error);
  uint32_t port = 0;
  if (!error.Failed()) {
    if (ParsePort(text, port)) return port;
  } else if (error.Code() == Common::kRegTypeMismatch) {
    // The product may keep the port as a number.
    uint32_t number = 0;
    if (!RegistryReadValue(Common::kHkeyLocalMachine, kPortKey, kPortValue, number).Failed() && IsPort(number))
      return number;
  }
  const Logging::TraceLocation location =
      Logging::MakeTraceLocation(__FILE__, "dword ZafHelpers::GetHttpServerPortNumber()", 25);
  std::string message = FormatWithNumber("Invalid http port read. Using default value: {0}", kDefaultHttpServerPort);
  Logging::TraceNoop(&location, Logging::kTraceWarning, Wide(message));
  return kDefaultHttpServerPort;
}

std::u16string GetLocalHostName() {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return std::u16string();
  // POSIX leaves it open whether a name that was cut short is terminated, so the last byte is set
  // before the buffer is read as a string.
  name[sizeof name - 1] = '\0';
  return FsNameToUnicode(name);
}

namespace {

// Writes the five values through one key handle, so they reach the file
// together, in one save; false when anything, the save included, fails.
bool WriteHttpProxyValues(const HttpProxySettings& settings) {
  // Refused before anything is written. An empty host passes with any port, which is how the proxy
  // gets switched off.
  if (!settings.host.empty() && !IsPort(settings.port)) return false;
  std::string host;
  for (char c : settings.host)
    if (c != ' ') host.push_back(c);
  (void)Common::TakeRegistrySaveError();
  bool ok = true;
  {
    // The inner scope destroys the key holder before the save error is taken below, so a failure
    // raised while the key is released still counts.
    Common::RegKey* key = nullptr;
    if (RegistryCreateKey(Common::kHkeyLocalMachine, kProxyKey, &key).Failed()) return false;
    RegistryHelpers::KeyHolder hold(key);
    // The chain stops at the first failure, leaving the later values unwritten. An empty host
    // stores "Enabled" as 0, which LoadHttpProxySettings treats as no proxy.
    ok = !SetValueToKey(key, u"Enabled", Common::RegValueData(uint32_t{settings.host.empty() ? 0u : 1u})).Failed() &&
         !SetValueToKey(key, u"Host", Common::RegValueData(Wide(host))).Failed() &&
         !SetValueToKey(key, u"Port", Common::RegValueData(uint32_t{settings.port})).Failed() &&
         !SetValueToKey(key, u"Login", Common::RegValueData(Wide(settings.login))).Failed() &&
         !SetValueToKey(key, u"Password", Common::RegValueData(Wide(settings.password))).Failed();
  }
  if (Common::TakeRegistrySaveError().Failed()) ok = false;
  return ok;
}

}  // namespace

bool SaveHttpProxySettings(const HttpProxySettings& settings) {
  if (!WriteHttpProxyValues(settings)) {
    Logging::TraceTextA(Logging::kTraceDebug, 0, 0, "Failed to save Corvane HTTP proxy settings");
    return false;
  }
  // The host as given, spaces included; never the password.
  char text[4096];
  std::snprintf(text, sizeof text, "Saved Corvane HTTP proxy settings %s:%d", settings.host.c_str(), settings.port);
  Logging::TraceTextA(Logging::kTraceDebug, 0, 0, text);
  return true;
}

// The caller's values act as defaults: a field the registry lacks, or holds empty or out of range,
// keeps what it had. With port 3128 preset and only "Enabled" and "Host" stored, the result is the
// stored host with port 3128.
bool LoadHttpProxySettings(HttpProxySettings& settings) {
  uint32_t enabled = 0;
  // A missing or unreadable flag counts as disabled, and the structure is then left as it came.
  if (RegistryReadValue(Common::kHkeyLocalMachine, kProxyKey, u"Enabled", enabled).Failed() || enabled == 0) {
    Logging::TraceTextA(Logging::kTraceDebug, 0, 0, "HTTP proxy is disabled by Corvane settings");
    return false;
  }
  Logging::TraceTextA(Logging::kTraceDebug, 0, 0, "HTTP proxy is enabled by Corvane settings");
  std::u16string text;
  if (!RegistryReadValue(Common::kHkeyLocalMachine, kProxyKey, u"Host", text).Failed() && !text.empty())
    settings.host = Narrow(text);
  uint32_t port = 0;
  if (!RegistryReadValue(Common::kHkeyLocalMachine, kProxyKey, u"Port", port).Failed() && IsPort(port))
    settings.port = static_cast<uint16_t>(port);
  char message[4096];
  std::snprintf(message, sizeof message, "Corvane provided HTTP proxy settings %s:%d", settings.host.c_str(),
                settings.port);
  Logging::TraceTextA(Logging::kTraceDebug, 0, 0, message);
  text.clear();
  if (!RegistryReadValue(Common::kHkeyLocalMachine, kProxyKey, u"Login", text).Failed() && !text.empty())
    settings.login = Narrow(text);
  text.clear();
  if (!RegistryReadValue(Common::kHkeyLocalMachine, kProxyKey, u"Password", text).Failed() && !text.empty())
    settings.password = Narrow(text);
  // Judges the merged structure, so a host or port supplied by the caller counts too.
  return !settings.host.empty() && settings.port != 0;
}

}  // namespace ZafHelpers
