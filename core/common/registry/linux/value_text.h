// The text form in which a registry value is stored: a type name and the
// data as text, enclosed in double quotes.
#pragma once

#include <string>

#include "core/include/common/registry/registry.h"

namespace Common::Registry {

struct StoredValue {
  std::u16string type;
  std::u16string text;  // as stored, quotes included
};

StoredValue SerializeValue(const RegValueData& data);
// Decodes a stored type and text; on failure `data` is left as it was.
Error DeserializeValue(const std::u16string& type, const std::u16string& text, RegValueData& data);

}  // namespace Common::Registry
