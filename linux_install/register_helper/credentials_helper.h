// Registration with an account of the cloud service: the login and the
// password, asked for and checked with the account server in an
// interactive run, taken from the command line in an unattended one, are
// handed to the registration tool; with --dms the DMS role is initialised
// afterwards.
#pragma once

#include <string>

#include "enterprise/installer/resource_temp_dir/certificate_set.h"
#include "linux_install/register_helper/register_helper.h"

class RegisterWithCredentialsHelper : public RegisterHelper {
 public:
  // "RegisterAgent -o register --raw -a <address> -s zaf -t cloud -u
  // <login> -b -p <Base64 of the password>", retried while it fails.
  bool Register() override;
  void ShowError(const std::string& address, int exit_code, const std::string& output) override;

 protected:
  explicit RegisterWithCredentialsHelper(const RegistrationTiming& timing) : timing_(timing) {}

  std::string address_;
  std::string login_;
  // Kept in memory only: it reaches the tool Base64-encoded and nothing
  // else at all.
  std::string password_;
  RegistrationTiming timing_;
};

class RegisterOnTarnHelper final : public RegisterWithCredentialsHelper {
 public:
  // Extracts the CA bundle of the credentials check (Common::Error when it
  // cannot).
  explicit RegisterOnTarnHelper(const RegistrationTiming& timing = {});

  // Unattended: the account of the options, unchecked. Interactive: the
  // account dialog until the account server accepts it; ExitError 0 when
  // the user cancels. Either way an account server address that is not
  // https ends the run with that reason (FatalError), before anything is
  // sent.
  void Prepare() override;
  void RegisterLocally(bool value) override;
  void SetNewRegistration(bool value) override;
  // The DMS initialisation; false when a QMS value is missing or the
  // script fails.
  bool PostRegister() override;

  const std::string& Address() const { return address_; }
  const std::string& Login() const { return login_; }

 private:
  void PromptForAccount();
  // True when the account server accepts the account; a failed check is
  // shown to the user and answers false. A refused address throws
  // FatalError: no other account would mend it.
  bool CheckAccount();

  CertificateSet certificates_;
};
