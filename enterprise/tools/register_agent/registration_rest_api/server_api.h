// The registration server's client: OpenID Connect discovery of its
// endpoints and the OAuth 2.0 device authorization grant (RFC 8628), the
// device code and user code first, then the poll for the access token.
// Every call answers with the HTTP status and the body of the last answer
// and leaves non-success statuses to the caller; only a request without an
// answer (the transport's error) or a success answer that is not JSON
// (0x00AC0004) throws. The device code and the token travel only over
// https: a server address or a discovered endpoint of any other scheme is
// refused before anything is sent to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/event.h"
#include "core/common/message_catalog.h"
#include "enterprise/common/http/http_records.h"
#include "enterprise/common/http/transport.h"
#include "enterprise/common/http/transport_component.h"
#include "enterprise/zaf/zaf_helpers/zaf_helpers.h"

namespace RegistrationApi {

inline constexpr Common::ErrorCode kJsonUnreadable = 0x00AC0004;
// The server's address is not https: "The registration server address
// must be an https:// URL."
inline constexpr Common::ErrorCode kInsecureServerAddress = 0x00AC0005;
inline constexpr Common::MessageId kInsecureServerText = 1511;
// Discovery named an endpoint that is not https: "The registration server
// named an endpoint that is not an https:// URL."; its cause's text is the
// endpoint.
inline constexpr Common::ErrorCode kInsecureEndpoint = 0x00AC0006;
inline constexpr Common::MessageId kInsecureEndpointText = 1512;

inline constexpr int32_t kDefaultRequestTimeoutSeconds = 120;
// The pause between polls when the server names none, and what each
// "slow_down" answer adds to it for the rest of the poll.
inline constexpr uint32_t kDefaultPollIntervalSeconds = 5;
inline constexpr uint32_t kSlowDownStepSeconds = 5;

struct StatusResult {
  int32_t status = 0;
  std::string body;
};

StatusResult ResponseToResult(const Http::Response& response);

struct DeviceAuthorizationData {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  uint32_t expires_in = 0;
  uint32_t interval = 0;
};

// Outcomes of PollDeviceAuthorizationResult.
enum PollOutcome : int32_t {
  kPollTokenReceived = 0,
  kPollFailed = 1,
  kPollCodeExpired = 2,
  kPollStopped = 3,
};

// The status, a line feed and the body: a JSON body in the styled layout
// with every device code and token member masked, any other body as it is.
std::string DumpResponse(const StatusResult& result);

class ServerApi {
 public:
  // The TLS checks and the CA file follow the registry's HTTP client
  // options; `proxy`, when given, replaces the system proxy (one with an
  // empty host: none at all). Nothing is sent yet. Throws
  // kInsecureServerAddress unless the endpoint's URL is https.
  ServerApi(const Http::Endpoint& endpoint, const ZafHelpers::HttpProxySettings* proxy,
            int32_t timeout_seconds = kDefaultRequestTimeoutSeconds);
  ~ServerApi();
  ServerApi(const ServerApi&) = delete;
  ServerApi& operator=(const ServerApi&) = delete;

  // GET <server>/.well-known/openid-configuration; a success answer sets
  // both endpoints from it. An answer that names an endpoint other than an
  // https one (an absent endpoint stays empty) throws kInsecureEndpoint
  // and sets neither.
  StatusResult GetAuthorizationServerMetadata();

  // Discovery first while the endpoints are unknown, then the form post to
  // the device authorization endpoint; `data` is filled from a success
  // answer only.
  StatusResult GetDeviceAuthorizationData(const std::string& client_id, const std::string& scope,
                                          const std::u16string& display_name, DeviceAuthorizationData& data);

  // Polls the token endpoint until the server answers with a token or a
  // final error, waiting `interval` seconds (5 when 0, 5 more for the rest
  // of the poll after each "slow_down") on `stop` between polls. `outcome`
  // is a PollOutcome; `access_token` is set with kPollTokenReceived.
  StatusResult PollDeviceAuthorizationResult(const std::string& client_id, const std::string& device_code,
                                             uint32_t interval, Common::Event& stop, int32_t& outcome,
                                             std::string& access_token);

  const std::string& DeviceAuthorizationEndpoint() const { return device_authorization_endpoint_; }
  const std::string& TokenEndpoint() const { return token_endpoint_; }

 private:
  // A transport of its own for one call to `url`.
  std::unique_ptr<Http::Transport> TransportFor(const std::string& url);

  std::unique_ptr<Http::Curl::TransportComponent> component_;
  std::unique_ptr<Http::Transport> transport_;
  std::string device_authorization_endpoint_;
  std::string token_endpoint_;
  std::string server_url_;
  int32_t server_port_ = 0;
};

// `value` for an application/x-www-form-urlencoded body: every byte but
// the unreserved ones (letters, digits, "-._~") as %XX.
std::string FormEncode(const std::string& value);

}  // namespace RegistrationApi
