// Registration without a password: the OAuth 2.0 device authorization
// grant (RFC 8628) at the registration server. The user confirms a code in
// a browser, opened for them when a desktop is there, while a worker thread
// waits for the server to issue an access token; the token then registers
// the machine as a --token run would. Interactive runs only.
#pragma once

#include <ctime>
#include <string>

#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"
#include "linux_install/error/error.h"
#include "linux_install/register_helper/token_helper.h"

// The registration server refused the device authorization; carries its
// HTTP status.
class OAuth2Error : public Error {
 public:
  OAuth2Error(long status, const char* format, ...) __attribute__((format(printf, 3, 4)));
  long Status() const { return status_; }

 private:
  long status_;
};

class RegisterMspOauth2Helper final : public RegisterMspWithTokenHelper {
 public:
  using RegisterMspWithTokenHelper::RegisterMspWithTokenHelper;

  // InternalError without the full screen (before any request);
  // FatalError for a registration server address that is not https (before
  // any request); OAuth2Error or FatalError when the device authorization
  // fails; false when the user cancels or no token comes.
  bool Register() override;
};

// "<address>/bc" ("" stays "").
std::string RegistrationServiceUrl(const std::string& address);

// The device authorization for this machine (its host name as the display
// name); throws OAuth2Error for a refusal, FatalError when the server
// cannot be reached, answers nonsense or names an endpoint that is not
// https.
RegistrationApi::DeviceAuthorizationData RequestDeviceAuthorization(RegistrationApi::ServerApi& server,
                                                                    const std::string& service_url);

// "<user code> (expires in HH:MM:SS)" for the time left of `expires_in`
// seconds from `start` at `now`; never below 00:00:00, hours not wrapped
// at a day. UTF-8.
std::string FormatExpiryCountdown(const std::string& user_code, time_t start, uint32_t expires_in,
                                  time_t now = std::time(nullptr));
