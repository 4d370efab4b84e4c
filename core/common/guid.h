// Random version-4 GUIDs and their text form.
#pragma once

#include <cstdint>
#include <string>

namespace Common {

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// A random GUID with the version and variant bits of RFC 4122 version 4;
// false when no random bytes could be had.
bool GenerateGuid(Guid* guid);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper-case, no braces.
std::string GuidToString(const Guid& guid);

}  // namespace Common
