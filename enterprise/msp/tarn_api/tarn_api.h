// The cloud account server's REST client: turns the address a user typed
// into a URL and asks the server, with HTTP basic authentication, whether a
// login and password are valid. Failure statuses become Common::Error
// values (facility 0x64) with a catalogue text and a "StatusCode" parameter.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/message_catalog.h"
#include "enterprise/common/http/http_records.h"
#include "enterprise/common/http/transport.h"
#include "enterprise/common/http/transport_component.h"
#include "enterprise/zaf/zaf_helpers/zaf_helpers.h"

namespace Msp {

inline constexpr uint32_t kTarnFacility = 0x64;
inline constexpr Common::ErrorCode kTarnLoginIncorrect = 0x00640002;
inline constexpr Common::ErrorCode kTarnServiceUnavailable = 0x00640003;
inline constexpr Common::ErrorCode kTarnAccountDisabled = 0x00640005;
inline constexpr Common::ErrorCode kTarnAdministratorAccount = 0x00640006;
// An address whose scheme is not https: the password would travel in the
// clear, so nothing is sent.
inline constexpr Common::ErrorCode kTarnInsecureAddress = 0x00640007;
// Its text: "The account server address must be an https:// URL."
inline constexpr Common::MessageId kInsecureAddressText = 1500;

// The whole-request time-out of the account and registration servers'
// clients, in seconds: a server that accepts and then stalls must not hold
// a dialog for ever.
inline constexpr int32_t kDefaultRequestTimeoutSeconds = 120;

// Parameters "StatusCode,$module"; StatusCode is the HTTP status.
extern const Common::ErrorRecordOps kStatusCodeErrorRecordOps;

// Blanks around the address go, then one trailing "/" or "\", and
// "https://" is put in front of an address without "://".
std::string NormalizeServerUrl(const std::string& address);

// The account server at `url`; the port is the URL's own (its scheme's
// default unless it names one).
Http::Endpoint MakeTarnEndpoint(const std::string& url);

// Throws the error of `status` raised at `site`; returns for a status of
// 399 or less.
void MakeStatusCodeError(long status, const Common::ErrorSite& site);

class TarnApi {
 public:
  // Trusts only `ca_path`, checks the peer and the host, and goes through
  // `proxy` when given. Throws kTarnInsecureAddress unless the endpoint's
  // URL is https.
  TarnApi(const Http::Endpoint& endpoint, const Http::BasicCredentials& credentials, const std::string& ca_path,
          const ZafHelpers::HttpProxySettings* proxy,
          int32_t timeout_seconds = kDefaultRequestTimeoutSeconds);
  ~TarnApi();
  TarnApi(const TarnApi&) = delete;
  TarnApi& operator=(const TarnApi&) = delete;

  // True for an answer of 399 or less, false for 401 and 403; any other
  // status throws its error, a transfer without an answer throws the
  // transport's error.
  bool CheckCredentials();

  // The request for `path`: the cookie (when there is one) and the origin
  // headers, the query as given, no body.
  Http::Request BuildTarnRequest(const std::string& path, const std::map<std::string, std::string>& query) const;

 private:
  std::unique_ptr<Http::Curl::TransportComponent> component_;
  std::unique_ptr<Http::Transport> transport_;
  std::string cookie_;
};

}  // namespace Msp
