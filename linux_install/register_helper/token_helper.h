// Registration with a registration token that the administrator got from
// the backup service beforehand (--token), and the base of the OAuth 2.0
// helper, which acquires its token interactively.
#pragma once

#include <cstdint>
#include <string>

#include "linux_install/register_helper/register_helper.h"

class RegisterMspWithTokenHelper : public RegisterHelper {
 public:
  explicit RegisterMspWithTokenHelper(const RegistrationTiming& timing = {}) : timing_(timing) {}

  // The address of --tarn, port 443 and the token of --token (none for the
  // OAuth 2.0 helper).
  void Prepare() override;
  void RegisterLocally(bool value) override;
  void SetNewRegistration(bool value) override;
  // "RegisterAgent -o register --raw -s zaf -t cloud -a <address> --token
  // <token>", retried while it fails.
  bool Register() override;
  bool PostRegister() override;
  void ShowError(const std::string& address, int exit_code, const std::string& output) override;

  const std::string& Address() const { return address_; }
  uint32_t Port() const { return port_; }

 protected:
  std::string address_;
  // Only logged: the address's own URL decides where requests go.
  uint32_t port_ = 80;
  // Kept in memory only.
  std::string token_;
  RegistrationTiming timing_;
};
