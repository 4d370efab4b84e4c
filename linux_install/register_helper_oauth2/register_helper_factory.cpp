/*
 * Turns the global options into one registration helper, so the options and the OAuth permission
 * have to be settled before the call.
 */
#include "linux_install/register_helper_oauth2/register_helper_factory.h"

#include "linux_install/options/options.h"
#include "linux_install/register_helper/credentials_helper.h"
#include "linux_install/register_helper/token_helper.h"
#include "linux_install/register_helper_oauth2/oauth2_helper.h"

std::unique_ptr<RegisterHelper> CreateRegisterHelper(const RegistrationTiming& timing) {
  // Tested first, so a token wins even when OAuth is allowed as well.
  if (g_options.token != nullptr) return std::make_unique<RegisterMspWithTokenHelper>(timing);
  if (IsOAuthAllowed() && g_options.tarn != nullptr) return std::make_unique<RegisterMspOauth2Helper>(timing);
  return std::make_unique<RegisterOnTarnHelper>(timing);
}
