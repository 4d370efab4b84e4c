/*
 * Loads the shared options from the registry and the system proxy, and copies them onto a curl
 * handle for each request. Reload gathers the values; ApplyGlobalOptions later passes them to
 * libcurl, starting with the TLS settings. No function here takes a lock, so callers that share an
 * options object must hold the transport lock, as ReloadShared and the request path do.
 */
#include <string>

#include "core/common/message_catalog.h"
#include "core/common/utf8_codec.h"
#include "core/include/common/registry/helpers.h"
#include "enterprise/common/http/global_options.h"
#include "enterprise/common/strings/placeholders.h"
#include "enterprise/zaf/zaf_helpers/zaf_helpers.h"
#include "logging/trace.h"

namespace Http::Curl {
namespace {

constexpr Common::ErrorModule kOptionsModule{0x154D1EA3, 0xADFE7534 - 35, "enterprise/common/http/options_utils"};

// The key path and the value names are catalogue texts, the same in every
// language.
constexpr Common::MessageId kOptionsKeyMessage = 1114;
constexpr Common::MessageId kVerifyPeerMessage = 1115;
constexpr Common::MessageId kVerifyHostMessage = 1116;
constexpr Common::MessageId kCaLocationMessage = 1117;
constexpr Common::MessageId kCaLocationTraceMessage = 1068;
constexpr Common::MessageId kCaLocationErrorMessage = 1069;

constexpr int32_t kTraceInformation = 2;
constexpr int32_t kTraceError = 3;

// Any failed read yields the fallback. The unsigned value is converted as it stands, so 0xFFFFFFFF
// comes back as -1.
int32_t ReadDword(Common::MessageId name, int32_t fallback) {
  uint32_t value = 0;
  if (RegistryReadValue(Common::kHkeyLocalMachine, Common::GetMessageTextW(kOptionsKeyMessage),
                        Common::GetMessageTextW(name), value)
          .Failed())
    return fallback;
  return static_cast<int32_t>(value);
}

}  // namespace

// Host and port become one string, for example "proxy.local:3128". An empty string is the mark for
// "no proxy" that ApplyGlobalOptions tests.
void GlobalOptions::SetProxy(const std::string& host, uint16_t port, const std::string& user,
                             const std::string& password) {
  proxy_ = host.empty() ? std::string() : host + ":" + std::to_string(port);
  proxy_user_ = user;
  proxy_password_ = password;
}

void GlobalOptions::Reload() {
  ca_location_ = GetCACertificatesLocation();
  verify_host_ = GetVerifyHost();
  verify_peer_ = GetVerifyPeer();
  ApplySystemProxy();
}

void GlobalOptions::ApplySystemProxy() {
  ZafHelpers::HttpProxySettings settings;
  settings.port = 80;
  if (ZafHelpers::LoadHttpProxySettings(settings))
    SetProxy(settings.host, settings.port, settings.login, settings.password);
}

int32_t GetVerifyPeer() { return ReadDword(kVerifyPeerMessage, 1); }

int32_t GetVerifyHost() { return ReadDword(kVerifyHostMessage, 2); }

std::string GetCACertificatesLocation() {
  std::u16string location;
  Common::Error read = RegistryReadValue(Common::kHkeyLocalMachine, Common::GetMessageTextW(kOptionsKeyMessage),
                                         Common::GetMessageTextW(kCaLocationMessage), location);
  if (read.Failed()) {
    // The registry error is attached as the cause and only traced. The empty path returned below
    // makes SetTlsOptions leave libcurl's default CA store in use.
    Common::Error error(kOptionsModule.Site("GetCACertificatesLocation", 35), kCaLocationUnreadable,
                        Common::GetMessageTextW(kCaLocationErrorMessage));
    error.SetCause(read);
    Logging::TraceErrorObject(kTraceError, error);
    return std::string();
  }
  std::string utf8;
  Common::Utf16ToUtf8(location.c_str(), static_cast<std::ptrdiff_t>(location.size()), utf8);
  Logging::TraceText(kTraceInformation, kHttpFacility, kCaLocationTraced,
                     Common::FormatMessageWithArgument(Common::GetMessageTextW(kCaLocationTraceMessage), location));
  return utf8;
}

void SetTlsOptions(const GlobalOptions& options, CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, static_cast<long>(options.VerifyPeer()));
  // Any value other than 0 goes out as 2, the setting that asks for the full host name check.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, options.VerifyHost() == 0 ? 0L : 2L);
  if (!options.CACertificatesLocation().empty())
    curl_easy_setopt(handle, CURLOPT_CAINFO, options.CACertificatesLocation().c_str());
}

// The time-out covers the whole transfer, redirects included; 0 leaves libcurl's default of no
// limit. Which schemes a redirect may use is set in SetCommonOptions. With no proxy stored the
// function returns early, and libcurl still honours its proxy environment variables.
void ApplyGlobalOptions(const GlobalOptions& options, CURL* handle) {
  SetTlsOptions(options, handle);
  if (options.Timeout() != 0) curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(options.Timeout()));
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  if (options.Proxy().empty()) return;
  curl_easy_setopt(handle, CURLOPT_PROXY, options.Proxy().c_str());
  // libcurl takes these two as they are (only the combined user:password
  // option is URL-decoded), so they go plain: "DOMAIN\user" must arrive
  // as typed.
  curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME,
                   options.ProxyUser().empty() ? nullptr : options.ProxyUser().c_str());
  curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD,
                   options.ProxyPassword().empty() ? nullptr : options.ProxyPassword().c_str());
}

}  // namespace Http::Curl
