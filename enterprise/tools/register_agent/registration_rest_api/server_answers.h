// What the registration server's answers say, read from their bodies alone:
// the endpoints of the discovery document, the device authorization, and
// one answer of the token endpoint. The bodies come from a server the
// installer does not control; every reader takes any text.
#pragma once

#include <cstdint>
#include <string>

#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"

namespace RegistrationApi {

struct ServerEndpoints {
  std::string device_authorization;
  std::string token;
};

// The endpoints a success answer of discovery names (an absent one is
// empty). Throws kJsonUnreadable for a body that is not JSON, and
// kInsecureEndpoint when either endpoint is there and is not https.
ServerEndpoints ReadDiscoveryDocument(const std::string& body);

// The device authorization of a success answer; an absent member is empty
// or 0. Throws kJsonUnreadable for a body that is not JSON.
DeviceAuthorizationData ReadDeviceAuthorization(const std::string& body);

// What one answer of the token endpoint asks the poll to do.
enum class TokenAnswerKind {
  kToken,           // 200: the access token
  kPending,         // 400 "authorization_pending": ask again later
  kSlowDown,        // 400 "slow_down": ask again, later than before
  kExpired,         // 400 "expired_token"
  kInvalidRequest,  // 400 "invalid_request": expired once a pending answer came
  kFailed,          // anything else
};

struct TokenAnswer {
  TokenAnswerKind kind = TokenAnswerKind::kFailed;
  std::string access_token;
};

// Throws kJsonUnreadable for a 200 answer that is not JSON.
TokenAnswer ReadTokenAnswer(int32_t status, const std::string& body);

}  // namespace RegistrationApi
