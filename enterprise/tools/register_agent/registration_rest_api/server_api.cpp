/*
 * Runs the device authorization exchange with the registration server over https. Discovery fills
 * the two endpoint members, and the device authorization request and the poll each run it on
 * demand when their endpoint is still empty. Each of them posts a form through a transport made
 * for its endpoint and leaves the reading of the body to the server_answers functions. A status
 * outside 200 to 299 comes back to the caller as a result, while an unreadable success body or an
 * endpoint that is not https is thrown as an error.
 */
#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"

#include <algorithm>

#include "enterprise/common/http/global_options.h"
#include "enterprise/common/http/https_url.h"
#include "enterprise/common/strings/utf8.h"
#include "enterprise/tools/register_agent/registration_rest_api/json_text.h"
#include "enterprise/tools/register_agent/registration_rest_api/server_answers.h"

namespace RegistrationApi {
namespace {

constexpr Common::ErrorModule kServerApiModule{0xFC227711, 0xDC166094,
                                               "enterprise/tools/register_agent/registration_rest_api/server_api"};

constexpr const char* kDiscoveryPath = "/.well-known/openid-configuration";
constexpr const char* kFormContentType = "application/x-www-form-urlencoded";
constexpr const char* kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";

bool IsSuccess(int32_t status) { return status >= 200 && status <= 299; }

// The caller encodes the values; the body is sent as it is given.
Http::Request FormRequest(const std::string& body) {
  Http::Request request;
  request.headers["Content-Type"] = kFormContentType;
  request.body.assign(body.begin(), body.end());
  return request;
}

// Milliseconds of a wait of `seconds`, short of an endless one.
unsigned WaitMilliseconds(uint64_t seconds) {
  // A wait of kInfinite would not time out, so the longest wait is one below it. The product is 64
  // bits wide and is cut to the limit before it is narrowed; 5 seconds give 5000.
  const uint64_t limit = Common::Event::kInfinite - 1;
  return static_cast<unsigned>(std::min<uint64_t>(seconds * 1000, limit));
}

}  // namespace

StatusResult ResponseToResult(const Http::Response& response) {
  return StatusResult{static_cast<int32_t>(response.status), std::string(response.body.begin(), response.body.end())};
}

std::string FormEncode(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // Works on bytes, so a UTF-8 character of two bytes becomes two escapes. The unsigned type keeps
  // the table index within 0 to 15 for bytes above 0x7F. A colon, 0x3A, gives "%3A", and a blank
  // gives "%20", not "+".
  for (unsigned char c : value) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// The status stands on a line of its own above the body, whose secret members are masked if it is
// JSON.
std::string DumpResponse(const StatusResult& result) {
  return std::to_string(result.status) + "\n" + MaskedJsonText(result.body);
}

ServerApi::ServerApi(const Http::Endpoint& endpoint, const ZafHelpers::HttpProxySettings* proxy,
                     int32_t timeout_seconds) {
  // Device codes and tokens are as good as a password.
  if (!Http::IsHttpsUrl(endpoint.url))
    throw Common::Error(kServerApiModule.Site("ServerApi", 60), kInsecureServerAddress,
                        Common::GetMessageTextW(kInsecureServerText));
  // The options are loaded first and then overridden, so the caller's timeout and proxy win over
  // what Reload set. Without a proxy argument, the proxy settings stay as Reload left them.
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->Reload();
  options->SetTimeout(timeout_seconds);
  if (proxy != nullptr) options->SetProxy(proxy->host, proxy->port, proxy->login, proxy->password);
  component_ = std::make_unique<Http::Curl::TransportComponent>(options);
  server_url_ = endpoint.url;
  server_port_ = endpoint.port;
  // This transport serves discovery only; the other requests go to the endpoints that discovery
  // names.
  transport_ = component_->CreateTransport(Http::Endpoint{server_url_, server_port_}, Http::BasicCredentials{}, false);
}

ServerApi::~ServerApi() = default;

std::unique_ptr<Http::Transport> ServerApi::TransportFor(const std::string& url) {
  return component_->CreateTransport(Http::Endpoint{url, 0}, Http::BasicCredentials{}, false);
}

StatusResult ServerApi::GetAuthorizationServerMetadata() {
  Http::Request request;
  request.path = kDiscoveryPath;
  const StatusResult result = ResponseToResult(transport_->Get(request));
  if (!IsSuccess(result.status)) return result;
  // Throws before either member is assigned, so a rejected document leaves the earlier endpoints
  // in place.
  ServerEndpoints endpoints = ReadDiscoveryDocument(result.body);
  device_authorization_endpoint_ = std::move(endpoints.device_authorization);
  token_endpoint_ = std::move(endpoints.token);
  return result;
}

StatusResult ServerApi::GetDeviceAuthorizationData(const std::string& client_id, const std::string& scope,
                                                   const std::u16string& display_name,
                                                   DeviceAuthorizationData& data) {
  // Discovery is skipped once the endpoint is known. If it fails, its own status and body are
  // returned in place of an authorization answer.
  if (device_authorization_endpoint_.empty()) {
    StatusResult discovery = GetAuthorizationServerMetadata();
    if (!IsSuccess(discovery.status)) return discovery;
  }
  std::unique_ptr<Http::Transport> transport = TransportFor(device_authorization_endpoint_);
  const std::string body = "client_id=" + FormEncode(client_id) + "&scope=" + FormEncode(scope) +
                           "&display_name=" + FormEncode(Common::ConvertToUtf8(display_name));
  const StatusResult result = ResponseToResult(transport->Post(FormRequest(body)));
  if (!IsSuccess(result.status)) return result;
  // Reached only on success, so on a failed status the caller's `data` is left untouched.
  data = ReadDeviceAuthorization(result.body);
  return result;
}

StatusResult ServerApi::PollDeviceAuthorizationResult(const std::string& client_id, const std::string& device_code,
                                                      uint32_t interval, Common::Event& stop, int32_t& outcome,
                                                      std::string& access_token) {
  // Set first, so that every early return and every thrown error leaves the outcome at failed.
  outcome = kPollFailed;
  if (token_endpoint_.empty()) {
    StatusResult discovery = GetAuthorizationServerMetadata();
    if (!IsSuccess(discovery.status)) return discovery;
  }
  std::unique_ptr<Http::Transport> transport = TransportFor(token_endpoint_);
  // Built once and posted again on each round, since the fields do not change during the poll.
  const Http::Request request =
      FormRequest("grant_type=" + FormEncode(kDeviceCodeGrant) + "&device_code=" + FormEncode(device_code) +
                  "&client_id=" + FormEncode(client_id));
  // Held in 64 bits, so that repeated slow-down steps do not wrap around to a short pause.
  uint64_t pause = interval != 0 ? interval : kDefaultPollIntervalSeconds;
  bool pending_seen = false;
  for (;;) {
    StatusResult result = ResponseToResult(transport->Post(request));
    // A 200 answer that is not JSON throws out of the loop here.
    TokenAnswer answer = ReadTokenAnswer(result.status, result.body);
    switch (answer.kind) {
      case TokenAnswerKind::kToken:
        outcome = kPollTokenReceived;
        access_token = std::move(answer.access_token);
        return result;
      case TokenAnswerKind::kSlowDown:
        // A server that asks to slow down wants every later poll slower too.
        pause += kSlowDownStepSeconds;
        // Slowing down shares the wait below, so it also counts as a pending answer.
        [[fallthrough]];
      case TokenAnswerKind::kPending:
        // The first request goes out at once and the pause comes after an answer. Waiting on the
        // event lets a stop request end the pause early.
        if (stop.Wait(WaitMilliseconds(pause))) {
          outcome = kPollStopped;
          return result;
        }
        pending_seen = true;
        // Continues the outer loop with the next request, as a switch does not take `continue` for
        // itself.
        continue;
      case TokenAnswerKind::kExpired:
        outcome = kPollCodeExpired;
        return result;
      case TokenAnswerKind::kInvalidRequest:
        // After a pending answer the server had accepted the same request, so invalid_request is
        // now read as an expired code. As the very first answer it leaves the outcome at
        // kPollFailed.
        if (pending_seen) outcome = kPollCodeExpired;
        return result;
      case TokenAnswerKind::kFailed:
        return result;
    }
  }
}

}  // namespace RegistrationApi
