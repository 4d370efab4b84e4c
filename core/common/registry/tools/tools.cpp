/*
 * Reads and writes single values through an open key, creates key paths level by level, and
 * connects the stored interface language to the registry. The value helpers hold the intermediate
 * value object only for one call. CreateKeyRecursive returns the first error it cannot get past,
 * and CreateRegistryKeyRecursive wraps that error with the full path. The language functions are
 * registered during static initialization.
 */
#include "core/common/registry/tools/tools.h"

#include <memory>
#include <string>

#include "core/common/language.h"
#include "core/common/registry/linux/reg_errors.h"
#include "core/common/registry/linux/reg_linux.h"
#include "core/common/safe_assert.h"
#include "core/common/utf8_codec.h"
#include "core/include/common/registry/helpers.h"

namespace {

constexpr Common::ErrorModule kToolsModule{0x2C9D1E57, 0x61B0A400, "core/common/registry/tools/tools"};

struct ValueDeleter {
  void operator()(Common::RegValue* value) const { delete value; }
};

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool ReadStoredLanguage(char* buffer, size_t size) {
  return RegistryObtainVariable(Common::kHkeyLocalMachine, u"SOFTWARE\\Corvane\\Global", u"language", buffer,
                                size);
}

void WriteStoredLanguage(const std::string& language) {
  std::u16string wide;
  Common::Utf8ToUtf16(language.c_str(), -1, wide);
  // A language that cannot be stored is simply not remembered.
  (void)RegistrySetValue(Common::kHkeyLocalMachine, u"SOFTWARE\\Corvane\\Global", u"language",
                         Common::RegValueData(wide));
}

// The initializer exists for its side effect: the comma expression installs the store, then yields
// true.
const bool g_language_store_installed = (InstallRegistryLanguageStore(), true);

}  // namespace

void InstallRegistryLanguageStore() {
  (void)g_language_store_installed;
  Common::SetStoredLanguageStore({ReadStoredLanguage, WriteStoredLanguage});
}

Common::Error GetValueFromKey(Common::RegKey* key, const char16_t* name, Common::RegValueData& data) {
  Common::RegValue* value = nullptr;
  COMMON_TRY(key->OpenValue(name, &value));
  // The data is copied out through GetValue while the holder owns the value object, which is
  // deleted on return whether or not that succeeds.
  std::unique_ptr<Common::RegValue, ValueDeleter> hold(value);
  return value->GetValue(data);
}

Common::Error SetValueToKey(Common::RegKey* key, const char16_t* name, const Common::RegValueData& data) {
  Common::RegValue* value = nullptr;
  COMMON_TRY(key->CreateValue(name, &value));
  std::unique_ptr<Common::RegValue, ValueDeleter> hold(value);
  return value->SetValue(data);
}

Common::Error CreateKeyRecursive(Common::RegKey** key, Common::RegKey* parent, const char16_t* path) {
  // A null path is treated as empty and so ends in the invalid path error.
  std::u16string rest = path ? path : u"";
  while (!rest.empty() && IsSeparator(rest.back())) rest.pop_back();
  if (rest.empty())
    return Common::Error(kToolsModule.Site("CreateKeyRecursive", 43), Common::kRegInvalidSubkeyPath,
                         Common::Registry::CatalogText(1020, u"The specified registry subkey path is invalid."));
  // The whole path is tried first, so an existing key needs no recursion. Any failure to open, not
  // just a missing key, leads on to creation.
  if (!parent->OpenSubkey(rest.c_str(), key).Failed()) return Common::Error();
  size_t separator = rest.find_last_of(u"\\/");
  if (separator == std::u16string::npos) return parent->CreateSubkey(rest.c_str(), key);
  // Holds because trailing separators were cut above: the last character is never a separator, so
  // the tail has at least one character.
  if (!(separator < rest.length() - 1))
    (void)Common::SafeAssertFailed("separator < head.length() - 1", "core/common/registry/tools/tools", 54);
  std::u16string head = rest.substr(0, separator);
  std::u16string tail = rest.substr(separator + 1);
  Common::RegKey* upper = nullptr;
  // For "x/y\z" the head is "x/y" and the tail "z"; the next call splits "x" from "y", and "x" is
  // created directly below the parent. Doubled separators inside a path vanish here, since each
  // head is trimmed again.
  COMMON_TRY(CreateKeyRecursive(&upper, parent, head.c_str()));
  // The upper key must stay open until its subkey has been created.
  RegistryHelpers::KeyHolder hold(upper);
  return upper->CreateSubkey(tail.c_str(), key);
}

Common::Error CreateRegistryKeyRecursive(Common::RegKey** key, Common::RegKey* parent, const char16_t* path) {
  Common::Error error = CreateKeyRecursive(key, parent, path);
  // Success is passed on as it is; only a failure gets the outer record.
  if (!error.Failed()) return error;
  Common::Error wrapped = Common::Registry::RegParamError(
      kToolsModule.Site("CreateRegistryKeyRecursive", 110), Common::kRegSubkeyCreateFailed,
      Common::Registry::CatalogText(1019, u"An error has occurred while creating the registry subkey."),
      Common::Registry::RegParam::Path,
      path ? path : u"");
  wrapped.SetCause(error);
  return wrapped;
}
