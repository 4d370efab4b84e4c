/*
 * Reads reg-value elements into entries, writes entries into the registry and turns them back into
 * XML. Parsing copies the child texts as they stand, so placeholders survive in the entry and in
 * its XML; they are expanded only while the entry is written. The directories come from one
 * process-wide table that ResolveSpecialDirs fills, which therefore has to run before the first
 * Apply. Apply surrounds the actual write with checks of the registry's pending save error,
 * because saving happens when handles close and cannot be reported by the calls that changed the
 * data.
 */
#include "linux_install/registry_entry/registry_entry.h"

#include <cstdlib>
#include <map>

#include "core/common/message_catalog.h"
#include "core/common/registry/tools/tools.h"
#include "core/common/safe_assert.h"
#include "core/common/utf8_codec.h"
#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"
#include "text_format/message_format.h"

namespace {

constexpr Common::ErrorModule kModule{0x3F62A1D4, 0x7B190E00, "linux_install/registry_entry"};
constexpr Common::MessageId kUnknownRootText = 1260;  // "Unknown root value: {0}"
constexpr Common::MessageId kUnknownTagText = 1261;   // "Unknown tag name: {0}"

struct ValueDeleter {
  void operator()(Common::RegValue* value) const { delete value; }
};
using ValueHolder = std::unique_ptr<Common::RegValue, ValueDeleter>;

// Placeholder names (brackets included) to directories, walked in name order.
std::map<std::string, std::string>& SpecialFolders() {
  // Built on the first call and kept until the process ends. Nothing here locks it, so it must be
  // filled before other threads expand text.
  static std::map<std::string, std::string> table;
  return table;
}

void ThrowIfFailed(const Common::Error& error) {
  if (error.Failed()) throw error;
}

// The caller passes its own line, so the error site points at the check that failed and not at
// this helper. A pattern absent from the catalogue gives an empty pattern instead of a null
// pointer.
[[noreturn]] void ThrowEntryError(Common::MessageId pattern, const std::u16string& text, uint32_t line) {
  const char16_t* catalog = Common::GetMessageTextW(pattern);
  const std::u16string message = FormatMessageWithText(catalog != nullptr ? catalog : u"", text);
  throw Common::Error(kModule.Site("RegistryEntry", line), kRegistryEntryError, message.c_str());
}

// Text that follows a nested element is ignored, and an element without runs reads as empty.
std::u16string FirstTextRun(const XmlTag& element) {
  return element.Text.empty() ? std::u16string() : element.Text.front();
}

// The first placeholder of the table found in `text` replaced by its
// directory, then every '\' turned into '/'; `text` unchanged when it holds
// no placeholder.
std::u16string ExpandSpecialFolders(const std::u16string& text) {
  // The function returns at the first placeholder that matches, so one occurrence of one
  // placeholder is replaced per text. The separators are then changed in the whole text: with
  // /var/lib as directory, "[CommonAppDataFolder]\a\b" becomes "/var/lib/a/b", while "C:\dir"
  // keeps its backslash.
  for (const auto& [placeholder, directory] : SpecialFolders()) {
    const std::u16string name = FsNameToUnicode(placeholder);
    const size_t at = text.find(name);
    if (at == std::u16string::npos) continue;
    std::u16string expanded = text;
    expanded.replace(at, name.size(), FsNameToUnicode(directory));
    for (char16_t& c : expanded)
      if (c == u'\\') c = u'/';
    return expanded;
  }
  return text;
}

bool IsBracketedName(const std::u16string& text) {
  // At least one character is needed between the brackets, so "[]" is ordinary text. So is
  // "[Other]\app", which does not end in a bracket and is written literally when nothing expands
  // it.
  return text.size() >= 3 && text.front() == u'[' && text.back() == u']';
}

// atoi over the low byte of each unit: leading blanks, a sign, digits.
uint32_t NumberOfText(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) {
    // A unit whose low byte is zero, such as U+0100, ends the number just as a terminator would.
    if ((c & 0xFF) == 0) break;
    narrow.push_back(static_cast<char>(c & 0xFF));
  }
  // Going through int wraps a negative number into the unsigned range: "-5" becomes 4294967291.
  // Text without leading digits gives 0.
  return static_cast<uint32_t>(static_cast<int>(std::strtol(narrow.c_str(), nullptr, 10)));
}

// The whole write; every handle it opens is gone when it returns or throws.
void WriteEntry(const RegistryEntry& entry) {
  // The holders are declared as root, key, value, so they are released in the opposite order and a
  // value never outlives its key.
  RegistryKeyHolder root = OpenRegistryRoot(entry.root);
  Common::RegKey* raw_key = nullptr;
  ThrowIfFailed(CreateRegistryKeyRecursive(&raw_key, root.get(), entry.key.c_str()));
  RegistryKeyHolder key(raw_key);
  if (entry.name.empty()) return;

  Common::RegValue* raw_value = nullptr;
  // Any failure to open counts as "not there"; the error is dropped, and a real problem shows up
  // again when the value is created.
  const bool exists = !key->OpenValue(entry.name.c_str(), &raw_value).Failed();
  ValueHolder value(raw_value);
  if (exists && entry.overwrite == u"0") return;

  const bool number = entry.type == u"number";
  const std::u16string expanded = number ? std::u16string() : ExpandSpecialFolders(entry.value);
  // A placeholder nobody resolved is never written, and not created either.
  const bool unresolved = !number && expanded == entry.value && IsBracketedName(entry.value);
  if (!exists && unresolved) return;
  if (!exists) {
    ThrowIfFailed(key->CreateValue(entry.name.c_str(), &raw_value));
    value.reset(raw_value);
  }
  Common::RegValueData current;
  ThrowIfFailed(value->GetValue(current));
  // Numbers are written before the type check below, so a number entry replaces a text value,
  // while a text entry does not replace a number.
  if (number) {
    ThrowIfFailed(value->SetValue(Common::RegValueData(NumberOfText(entry.value))));
    return;
  }
  const std::u16string* text = boost::get<std::u16string>(&current);
  if (text == nullptr) return;  // a text entry leaves a value of another type alone
  if (unresolved) {
    if (*text == entry.value) {
      // The handle is given up before the value is deleted by name, so that none is still open on
      // it. A value with any other text is left as it was.
      value.reset();
      ThrowIfFailed(key->DeleteValue(entry.name.c_str()));
    }
    return;
  }
  ThrowIfFailed(value->SetValue(Common::RegValueData(expanded)));
}

}  // namespace

std::u16string FormatMessageWithText(const std::u16string& pattern, const std::u16string& text) {
  std::unique_ptr<TextFormat::MessageFormat> format = TextFormat::CreateMessageFormat();
  const TextFormat::Argument argument(text);
  return format->Format(pattern, &argument, 1);
}

RegistryEntry ParseRegistryEntry(const XmlTag& element) {
  RegistryEntry entry;
  for (const XmlTag* child : element.Children) {
    std::u16string text = FirstTextRun(*child);
    if (child->Name == "root") {
      // The comparison is exact, so an empty root element is refused too. Past this loop the root
      // can be empty only when the element had no root child.
      if (text != u"LOCAL_MACHINE" && text != u"CURRENT_USER") ThrowEntryError(kUnknownRootText, text, __LINE__);
      entry.root = std::move(text);
    } else if (child->Name == "key") {
      entry.key = std::move(text);
    } else if (child->Name == "name") {
      entry.name = std::move(text);
    } else if (child->Name == "value") {
      entry.value = std::move(text);
    } else if (child->Name == "overwrite") {
      entry.overwrite = std::move(text);
    } else if (child->Name == "type") {
      entry.type = std::move(text);
    } else {
      std::u16string name;
      Common::Utf8ToUtf16(child->Name.c_str(), static_cast<std::ptrdiff_t>(child->Name.size()), name);
      ThrowEntryError(kUnknownTagText, name, __LINE__);
    }
  }
  if (entry.root.empty() || entry.key.empty())
    (void)Common::SafeAssertFailed("!root.empty() && !key.empty()", __FILE__, __LINE__);
  return entry;
}

void RegistryEntry::Apply() const {
  (void)Common::TakeRegistrySaveError();  // an earlier, unrelated failure
  try {
    // The write is a function of its own so that its handles are closed, and the file saved,
    // before the last check below. With its body placed here they could still be open at that
    // check.
    WriteEntry(*this);
  } catch (const Common::Error&) {
    (void)Common::TakeRegistrySaveError();  // the first failure is the one to report
    throw;
  }
  // The file is saved when the last handle goes: a value that did not reach
  // the disk was not written.
  ThrowIfFailed(Common::TakeRegistrySaveError());
}

std::unique_ptr<XmlTag> RegistryEntry::ToXml() const {
  auto element = std::make_unique<XmlTag>("reg-value");
  const std::pair<const char*, const std::u16string*> children[] = {
      {"root", &root}, {"key", &key}, {"name", &name}, {"value", &value}, {"overwrite", &overwrite}, {"type", &type}};
  for (const auto& [child_name, text] : children) {
    auto child = std::make_unique<XmlTag>(child_name);
    // Relies on a new XmlTag already holding one text run; front() on an empty vector would be
    // undefined.
    child->Text.front() = *text;
    element->AddChild(child.release());
  }
  return element;
}

void RegistryEntryList::AddFromXml(const XmlTag& element) {
  entries_.push_back(std::make_unique<RegistryEntry>(ParseRegistryEntry(element)));
}

void RegistryEntryList::AddCopy(const RegistryEntry& entry) { entries_.push_back(std::make_unique<RegistryEntry>(entry)); }

RegistryKeyHolder OpenRegistryRoot(const std::u16string& root) {
  Common::RegKey* key = nullptr;
  ThrowIfFailed(Common::CreateRegistry(&key, root == u"LOCAL_MACHINE" ? Common::kHkeyLocalMachine
                                                                        : Common::kHkeyCurrentUser,
                                       false));
  return RegistryKeyHolder(key);
}

void ResolveSpecialDirs() {
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  // Each early return leaves the table as it is, without an error.
  if (!cwd) return;
  std::unique_ptr<i_dir> dir(cwd->OpenSpecialDir(kSpecialDirVarLib));
  if (!dir || dir->Bad() || cwd->Bad()) return;
  const char16_t* path = dir->GetPath();
  if (path == nullptr) return;
  // The table holds directories without their closing separator, so that
  // "[CommonAppDataFolder]\app" becomes "/var/lib/app".
  std::string directory = UnicodeToFsName(path);
  // The length check keeps a bare "/" from becoming empty; "/var/lib/" loses its last character.
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  // emplace keeps an entry that is already there, so a second call does not change the directory.
  SpecialFolders().emplace("[CommonAppDataFolder]", directory);
}
