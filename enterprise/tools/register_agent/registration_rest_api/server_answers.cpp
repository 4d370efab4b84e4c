/*
 * Turns the bodies of the registration server's answers into plain structs and poll decisions,
 * without any network access or kept state. Where a JSON body is required, ReadOrThrow parses it
 * or throws kJsonUnreadable with the reader's messages. Members are then read leniently, so a
 * missing one becomes an empty text or 0 and the caller has to cope with it.
 */
#include "enterprise/tools/register_agent/registration_rest_api/server_answers.h"

#include "enterprise/common/http/https_url.h"
#include "enterprise/tools/register_agent/registration_rest_api/json_text.h"

namespace RegistrationApi {
namespace {

constexpr Common::ErrorModule kServerApiModule{0xFC227711, 0xDC166094,
                                               "enterprise/tools/register_agent/registration_rest_api/server_api"};

// The JSON error of `function`.
[[noreturn]] void ThrowJsonError(const char* function, uint32_t line, const std::string& errors) {
  throw Common::Error(kServerApiModule.Site(function, line), kJsonUnreadable, errors.c_str());
}

// `function` and `line` only name the site that the error reports.
Json::Value ReadOrThrow(const std::string& body, const char* function, uint32_t line) {
  Json::Value value;
  std::string errors;
  if (!ReadJson(body, value, errors)) ThrowJsonError(function, line, errors);
  return value;
}

// An endpoint that discovery may name: none at all, or an https one.
bool IsAcceptableEndpoint(const std::string& url) { return url.empty() || Http::IsHttpsUrl(url); }

// The outer error carries the message text, and its cause carries the rejected endpoint, so the
// address stays available for diagnosis.
[[noreturn]] void ThrowInsecureEndpoint(const std::string& endpoint) {
  Common::Error error(kServerApiModule.Site("GetAuthorizationServerMetadata", 430), kInsecureEndpoint,
                      Common::GetMessageTextW(kInsecureEndpointText));
  error.SetCause(Common::Error(kServerApiModule.Site("GetAuthorizationServerMetadata", 431), kInsecureEndpoint,
                               endpoint.c_str()));
  throw error;
}

}  // namespace

ServerEndpoints ReadDiscoveryDocument(const std::string& body) {
  const Json::Value metadata = ReadOrThrow(body, "GetAuthorizationServerMetadata", 429);
  // A member that is an object, array or null reads as empty here and so passes as absent.
  ServerEndpoints endpoints{StringMember(metadata, "device_authorization_endpoint"),
                            StringMember(metadata, "token_endpoint")};
  // Both are checked before either is kept: a token endpoint in plain text
  // would hand the device code the user confirms to anyone on the way.
  for (const std::string* endpoint : {&endpoints.device_authorization, &endpoints.token})
    if (!IsAcceptableEndpoint(*endpoint)) ThrowInsecureEndpoint(*endpoint);
  return endpoints;
}

DeviceAuthorizationData ReadDeviceAuthorization(const std::string& body) {
  const Json::Value answer = ReadOrThrow(body, "GetDeviceAuthorizationData", 157);
  DeviceAuthorizationData data;
  data.device_code = StringMember(answer, "device_code");
  data.user_code = StringMember(answer, "user_code");
  data.verification_uri = StringMember(answer, "verification_uri");
  data.verification_uri_complete = StringMember(answer, "verification_uri_complete");
  // A missing, negative or too large number becomes 0; for the interval, the poll takes 0 as a
  // request for its default.
  data.expires_in = UIntMember(answer, "expires_in");
  data.interval = UIntMember(answer, "interval");
  return data;
}

TokenAnswer ReadTokenAnswer(int32_t status, const std::string& body) {
  // Only 200 counts as a token answer, so 201 ends as kFailed. A 200 body without "access_token"
  // still gives kToken, with an empty token.
  if (status == 200)
    return {TokenAnswerKind::kToken,
            StringMember(ReadOrThrow(body, "PollDeviceAuthorizationResult", 208), "access_token")};
  Json::Value answer;
  std::string errors;
  // The status is tested first, so a 503 body is not parsed at all. An unreadable 400 body gives
  // kFailed instead of an error.
  if (status != 400 || !ReadJson(body, answer, errors)) return {};
  const std::string error = StringMember(answer, "error");
  if (error == "authorization_pending") return {TokenAnswerKind::kPending, {}};
  if (error == "slow_down") return {TokenAnswerKind::kSlowDown, {}};
  if (error == "expired_token") return {TokenAnswerKind::kExpired, {}};
  if (error == "invalid_request") return {TokenAnswerKind::kInvalidRequest, {}};
  // Unknown error codes and a missing "error" member end here as kFailed, the default kind.
  return {};
}

}  // namespace RegistrationApi
