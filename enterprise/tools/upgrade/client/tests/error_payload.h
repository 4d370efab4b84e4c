// The tool's "ErrorPayload" form of an error chain: the chain serialised,
// then standard Base64 with padding.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "enterprise/common/strings/base64.h"

namespace UpgradeTest {

inline std::string ErrorPayload(const Common::Error& chain) {
  size_t size = 0;
  std::unique_ptr<unsigned char[]> bytes(chain.Serialize(&size));
  std::vector<char16_t> units(size / 3 * 4 + 4);
  const char16_t* end =
      Common::Base64EncodeWide(bytes.get(), bytes.get() + size, Common::kBase64Alphabet, true, units.data());
  std::string text;
  for (const char16_t* p = units.data(); p != end; ++p) text += static_cast<char>(*p);
  return text;
}

}  // namespace UpgradeTest
