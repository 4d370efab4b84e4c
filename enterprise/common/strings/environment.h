// Environment variables read as UTF-16.
#pragma once

#include <string>

namespace Common {

// The value of the variable `name`; the empty string when it is unset or
// its value is not valid UTF-8.
std::u16string GetEnvironmentW(const std::u16string& name);

}  // namespace Common
