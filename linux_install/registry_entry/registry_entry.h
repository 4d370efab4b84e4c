// Registry values that the package definitions declare and the installer
// writes before it installs the packages. Each is a reg-value element whose
// data are child elements; the uninstall description records them the same
// way:
//
//   <reg-value>
//     <root>LOCAL_MACHINE</root>        LOCAL_MACHINE or CURRENT_USER
//     <key>Software\Corvane\Agent</key> created with its parents when missing
//     <name>DataDir</name>              without a name only the key is made
//     <value>[CommonAppDataFolder]\Agent</value>
//     <overwrite>0</overwrite>          "0" keeps a value that exists
//     <type>string</type>               "number" writes a 32-bit number
//   </reg-value>
//
// A text value names system directories through placeholders such as
// [CommonAppDataFolder], which ResolveSpecialDirs learns at start-up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/include/common/registry/registry.h"
#include "core/xml/xml_tag.h"

// The code of the errors of a malformed reg-value element.
inline constexpr Common::ErrorCode kRegistryEntryError = 0x620001;

struct RegistryEntry {
  std::u16string root;
  std::u16string key;
  std::u16string name;
  std::u16string value;
  // "0" keeps an existing value; any other text, the empty one included,
  // lets it be replaced.
  std::u16string overwrite;
  // "number" writes a 32-bit number; any other text writes text.
  std::u16string type = u"string";

  // Writes the entry into the registry; every failure, a failed save of the
  // registry file included, is thrown as the registry's Common::Error. A key
  // made before a failure stays.
  void Apply() const;
  // A new reg-value element with all six children, in the order above.
  std::unique_ptr<XmlTag> ToXml() const;

  bool operator==(const RegistryEntry&) const = default;
};

// The entry of a reg-value element; a later child replaces an earlier one.
// An unknown root text or child name is thrown as a Common::Error with
// kRegistryEntryError.
RegistryEntry ParseRegistryEntry(const XmlTag& element);

// The entries in the order they were added, each owned by the list.
class RegistryEntryList {
 public:
  // Appends the element's entry; nothing when parsing throws.
  void AddFromXml(const XmlTag& element);
  void AddCopy(const RegistryEntry& entry);

  const std::vector<std::unique_ptr<RegistryEntry>>& Entries() const { return entries_; }

 private:
  std::vector<std::unique_ptr<RegistryEntry>> entries_;
};

struct RegistryKeyDeleter {
  void operator()(Common::RegKey* key) const { delete key; }
};
using RegistryKeyHolder = std::unique_ptr<Common::RegKey, RegistryKeyDeleter>;

// "LOCAL_MACHINE" opens HKEY_LOCAL_MACHINE, any other text
// HKEY_CURRENT_USER; a failure is thrown as the registry's error.
RegistryKeyHolder OpenRegistryRoot(const std::u16string& root);

// Learns the placeholders' directories; called once at start-up, before any
// entry is applied. A directory that cannot be found leaves its
// placeholder unexpanded, and values that hold it are then not written.
void ResolveSpecialDirs();

// `pattern` formatted with `text` as its argument {0}.
std::u16string FormatMessageWithText(const std::u16string& pattern, const std::u16string& text);
