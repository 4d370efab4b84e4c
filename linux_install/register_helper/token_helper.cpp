/*
 * Registers with a token in place of a login and password. Prepare copies the address and token
 * from the options, and Register then passes both to the tool through RegisterWithTool, which
 * calls ShowError if the last run fails.
 */
#include "linux_install/register_helper/token_helper.h"

#include "linux_install/error/error.h"
#include "linux_install/options/options.h"
#include "linux_install/register_helper/registration_tool.h"

void RegisterMspWithTokenHelper::Prepare() {
  // Unlike the account helper, this one has no default server: without the option the address
  // stays empty.
  address_ = g_options.tarn != nullptr ? g_options.tarn : "";
  port_ = 443;
  // A std::string must not be assigned from null, so a missing option leaves token_ as it was.
  if (g_options.token != nullptr) token_ = g_options.token;
}

void RegisterMspWithTokenHelper::RegisterLocally(bool) {
  throw InternalError(__FILE__, __LINE__, "Local registration on Tarn is impossible");
}

void RegisterMspWithTokenHelper::SetNewRegistration(bool) {}

bool RegisterMspWithTokenHelper::Register() {
  // Index 10 is the token, counting "-o" as 0. It has to follow any change in the order of the
  // arguments.
  const ToolCommand command{
      .program = RegistrationToolPath(),
      .arguments = {"-o", "register", "--raw", "-s", "zaf", "-t", "cloud", "-a", address_, "--token", token_},
      .secret_arguments = {10},
      .drop_loader_variables = true,
  };
  return RegisterWithTool(*this, address_, command, timing_.retry_pause_ms,
                          {"RegisterAgent tool successful", "RegisterAgent tool failed"});
}

bool RegisterMspWithTokenHelper::PostRegister() { return false; }

void RegisterMspWithTokenHelper::ShowError(const std::string& address, int exit_code, const std::string& output) {
  ShowRegistrationError(address, exit_code, output);
}
