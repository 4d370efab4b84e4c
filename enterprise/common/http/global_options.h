// The settings every request of one transport factory shares: TLS checks,
// the CA file, the total time-out and the proxy. The factory, its component
// and every transport they made hold the same object, so a change reaches
// all of them from their next request on.
#pragma once

#include <cstdint>
#include <string>

#include <curl/curl.h>

#include "core/common/error.h"

namespace Http::Curl {

inline constexpr Common::ErrorCode kTransferFailed = 0x02470001;
inline constexpr Common::ErrorCode kCaLocationUnreadable = 0x02470002;
inline constexpr Common::ErrorCode kCaLocationTraced = 0x02470003;
inline constexpr uint32_t kHttpFacility = 0x247;

class GlobalOptions {
 public:
  void SetCACertificatesLocation(const std::string& path) { ca_location_ = path; }
  void SetVerifyHost(int32_t value) { verify_host_ = value; }
  void SetVerifyPeer(int32_t value) { verify_peer_ = value; }
  // Seconds; 0 means no limit.
  void SetTimeout(int32_t seconds) { timeout_ = seconds; }
  // An empty host clears the proxy; the user and the password are kept
  // either way (plain text, not encoded).
  void SetProxy(const std::string& host, uint16_t port, const std::string& user,
                const std::string& password);

  // The CA location and both checks from the registry (the defaults for
  // what is missing), then the system proxy. Never fails; keeps the
  // time-out, and an earlier proxy when the system proxy is off.
  void Reload();
  // The system-wide HTTP proxy, when it is on with a host and a port.
  void ApplySystemProxy();

  const std::string& CACertificatesLocation() const { return ca_location_; }
  int32_t VerifyHost() const { return verify_host_; }
  int32_t VerifyPeer() const { return verify_peer_; }
  int32_t Timeout() const { return timeout_; }
  const std::string& Proxy() const { return proxy_; }
  const std::string& ProxyUser() const { return proxy_user_; }
  const std::string& ProxyPassword() const { return proxy_password_; }

 private:
  std::string ca_location_;
  int32_t verify_host_ = 2;
  int32_t verify_peer_ = 1;
  int32_t timeout_ = 0;
  std::string proxy_;
  std::string proxy_user_;
  std::string proxy_password_;
};

// The registry's HTTP client options (HKEY_LOCAL_MACHINE, the CurlOptions
// key); each falls back to its default when missing or of another type.
int32_t GetVerifyPeer();
int32_t GetVerifyHost();
// Empty when unreadable; the failure is traced as an error (level 3), the
// location found as information (level 2).
std::string GetCACertificatesLocation();

// The TLS checks and the CA file on one handle.
void SetTlsOptions(const GlobalOptions& options, CURL* handle);
// Everything the options say, applied once per request.
void ApplyGlobalOptions(const GlobalOptions& options, CURL* handle);

}  // namespace Http::Curl
