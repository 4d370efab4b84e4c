// The choice of the registration helper from the options: the token helper
// with --token, the OAuth 2.0 helper while OAuth 2.0 is allowed and the
// registration address is known, the account helper otherwise.
#pragma once

#include <memory>

#include "linux_install/register_helper/register_helper.h"

std::unique_ptr<RegisterHelper> CreateRegisterHelper(const RegistrationTiming& timing = {});
