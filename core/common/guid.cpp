/*
 * Fills a GUID with random bytes, fixes its version and variant bits, and prints it as text.
 */
#include "core/common/guid.h"

#include <cstdio>
#include <cstring>

#include "core/common/random.h"

namespace Common {

static_assert(sizeof(Guid) == 16);

bool GenerateGuid(Guid* guid) {
  unsigned char bytes[16];
  if (!ReadRandomBytes(bytes, sizeof bytes, false)) return false;
  std::memcpy(guid, bytes, sizeof bytes);
  // Only the top four bits are replaced, so 0xABCD becomes 0x4BCD; below, the top two bits of the
  // byte become 10, turning 0xFF into 0xBF.
  guid->data3 = static_cast<uint16_t>((guid->data3 & 0x0FFF) | 0x4000);
  guid->data4[0] = static_cast<uint8_t>((guid->data4[0] & 0x3F) | 0x80);
  return true;
}

std::string GuidToString(const Guid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lX-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
                g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

}  // namespace Common
