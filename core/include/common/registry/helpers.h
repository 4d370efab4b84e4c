// One call per registry value: a predefined root, a key path ('\' between
// levels) and a value name. Every key and value object opened here is
// destroyed here, also on failure; a save that fails when the last handle
// goes is returned by the writing helpers.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "core/common/registry/tools/tools.h"
#include "core/common/message_catalog.h"
#include "core/common/utf8_codec.h"
#include "core/include/common/registry/registry.h"

namespace RegistryHelpers {

inline constexpr Common::ErrorModule kHelpersModule{0x14E7FBB8, 0x9F7D12B3 - 103,
                                                    "core\\include\\common\\registry\\helpers"};

struct KeyDeleter {
  void operator()(Common::RegKey* key) const { delete key; }
};
using KeyHolder = std::unique_ptr<Common::RegKey, KeyDeleter>;

inline Common::Error TypeMismatch(const char* function, uint32_t line) {
  const char16_t* text = Common::GetMessageTextW(1000);
  if (text == nullptr || text[0] == 0) text = u"The specified registry value type is mismatched.";
  return Common::Error(kHelpersModule.Site(function, line), Common::kRegTypeMismatch, text);
}

}  // namespace RegistryHelpers

// Opens the existing key `path` below the root `root`.
inline Common::Error RegistryOpenKey(uint32_t root, const char16_t* path, Common::RegKey** key) {
  Common::RegKey* top = nullptr;
  COMMON_TRY(Common::CreateRegistry(&top, root, false));
  RegistryHelpers::KeyHolder hold(top);
  return top->OpenSubkey(path, key);
}

// Opens the key `path`, creating it with every missing level.
inline Common::Error RegistryCreateKey(uint32_t root, const char16_t* path, Common::RegKey** key) {
  Common::RegKey* top = nullptr;
  COMMON_TRY(Common::CreateRegistry(&top, root, false));
  RegistryHelpers::KeyHolder hold(top);
  return top->CreateSubkey(path, key);
}

inline Common::Error RegistryGetValue(uint32_t root, const char16_t* path, const char16_t* name,
                                      Common::RegValueData& data) {
  Common::RegKey* key = nullptr;
  COMMON_TRY(RegistryOpenKey(root, path, &key));
  RegistryHelpers::KeyHolder hold(key);
  return GetValueFromKey(key, name, data);
}

// Writes the value, creating its key path when missing. The file is saved
// before this returns; a failed save is the result.
inline Common::Error RegistrySetValue(uint32_t root, const char16_t* path, const char16_t* name,
                                      const Common::RegValueData& data) {
  (void)Common::TakeRegistrySaveError();  // an earlier, unrelated failure
  Common::Error result;
  {
    Common::RegKey* key = nullptr;
    result = RegistryCreateKey(root, path, &key);
    RegistryHelpers::KeyHolder hold(key);
    if (!result.Failed()) result = SetValueToKey(key, name, data);
  }
  Common::Error saved = Common::TakeRegistrySaveError();
  return result.Failed() ? result : saved;
}

// Reads a value that must hold alternative T (no conversion between
// types); a value of another type leaves `out` untouched and gives 0xBE0083.
template <class T>
Common::Error RegistryReadValue(uint32_t root, const char16_t* path, const char16_t* name, T& out) {
  Common::RegValueData data;
  COMMON_TRY(RegistryGetValue(root, path, name, data));
  if (const T* held = boost::get<T>(&data)) {
    out = *held;
    return Common::Error();
  }
  return RegistryHelpers::TypeMismatch("RegistryReadValue", 103);
}

// The string form and the DWORD form that the settings read.
inline Common::Error RegistryReadValue(uint32_t root, const char16_t* path, const char16_t* name,
                                       std::u16string& out) {
  return RegistryReadValue<std::u16string>(root, path, name, out);
}
inline Common::Error RegistryReadValue(uint32_t root, const char16_t* path, const char16_t* name,
                                       uint32_t& out) {
  return RegistryReadValue<uint32_t>(root, path, name, out);
}

// True when `data` holds a string, which is then copied into `out`.
inline bool RegistryValueAsString(const Common::RegValueData& data, std::u16string& out) {
  if (const std::u16string* held = boost::get<std::u16string>(&data)) {
    out = *held;
    return true;
  }
  return false;
}

// Reads a string value as UTF-8 into `buffer` (with its NUL) when it fits
// in `size` bytes; false for any failure, with the buffer untouched.
inline bool RegistryObtainVariable(uint32_t root, const char16_t* path, const char16_t* name, char* buffer,
                                   size_t size) {
  Common::RegValueData data;
  if (RegistryGetValue(root, path, name, data).Failed()) return false;
  std::u16string text;
  if (!RegistryValueAsString(data, text)) {
    (void)RegistryHelpers::TypeMismatch("RegistryObtainVariable", 119);  // dropped, as every error here
    return false;
  }
  std::string utf8;
  Common::Utf16ToUtf8(text.c_str(), static_cast<std::ptrdiff_t>(text.size()), utf8);
  if (buffer == nullptr || utf8.size() >= size) return false;
  std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
  return true;
}
