// Settings of the agent service that the installer shares with the
// installed product: the agent's local HTTP port, the host name and the
// product-wide HTTP proxy settings (HKEY_LOCAL_MACHINE
// "Software\Corvane\Global\HttpProxy").
#pragma once

#include <cstdint>
#include <string>

namespace ZafHelpers {

inline constexpr uint32_t kDefaultHttpServerPort = 43234;

struct HttpProxySettings {
  std::string host;  // UTF-8; empty when no proxy is configured
  uint16_t port = 0;
  std::string login;     // UTF-8
  std::string password;  // UTF-8
};

// The setting "Software/Corvane/Quillstream/Settings/ZafHttpPort" (a
// decimal text or a DWORD); 43234 when it is missing, unreadable or not a
// port number (1 to 65535).
uint32_t GetHttpServerPortNumber();

// The machine's host name; empty when it cannot be read.
std::u16string GetLocalHostName();

// Writes "Enabled", "Host" (spaces removed), "Port", "Login" and
// "Password" in one save of the key; false when any of them, or the save,
// fails, or when a proxy host comes with port 0.
bool SaveHttpProxySettings(const HttpProxySettings& settings);

// True when the registry enables a proxy with a host and a port; fields
// for which the registry holds a non-empty, valid value are overwritten.
bool LoadHttpProxySettings(HttpProxySettings& settings);

// `pattern` with "{0}" replaced by the decimal text of `value`.
std::string FormatWithNumber(const std::string& pattern, uint32_t value);

}  // namespace ZafHelpers
