// Registration of the machine with the management server. The installer's
// main flow drives one RegisterHelper through a run: Prepare before the
// packages go in (the account is asked for and checked here in an
// interactive run), Register once the services run, PostRegister with
// --dms. Each helper runs the product's registration tool, which lies
// outside the installer; its exit status is the result, and a failure is
// shown through ShowError, never thrown.
#pragma once

#include <cstdint>
#include <string>

#include "enterprise/msp/tarn_api/tarn_api.h"

// What the helpers wait between runs of a failing tool and how long their
// requests may take. The installer keeps the defaults; tests pass short ones.
struct RegistrationTiming {
  unsigned retry_pause_ms = 10000;
  int32_t request_timeout_seconds = Msp::kDefaultRequestTimeoutSeconds;
};

class RegisterHelper {
 public:
  virtual ~RegisterHelper() = default;
  // Settles what the registration needs; may throw ExitError (the user
  // cancelled) or Common::Error.
  virtual void Prepare() = 0;
  // Throws InternalError in every helper: there is no local registration.
  virtual void RegisterLocally(bool value) = 0;
  // True when the installed product is not a compatible upgrade of the one
  // found; every helper ignores it.
  virtual void SetNewRegistration(bool value) = 0;
  // True when the machine is registered; a failure has been shown already.
  virtual bool Register() = 0;
  // The account helper's DMS initialisation; false for the others.
  virtual bool PostRegister() = 0;
  // The error box of a failed tool run: `exit_code` and `output` of the
  // tool, `address` of the server.
  virtual void ShowError(const std::string& address, int exit_code, const std::string& output) = 0;

 protected:
  RegisterHelper() = default;
  RegisterHelper(const RegisterHelper&) = delete;
  RegisterHelper& operator=(const RegisterHelper&) = delete;
};

// The error box every helper shows for a failed registration: header and
// details picked by the tool's exit code (compared unsigned) from the
// catalogue and the tool's output; nothing for exit code 0.
void ShowRegistrationError(const std::string& address, int exit_code, const std::string& output);

// Runs "RegisterAgent -o unregister -s <service>" once; true when the tool
// exits with 0.
bool UnregisterAgent(const std::string& service);
