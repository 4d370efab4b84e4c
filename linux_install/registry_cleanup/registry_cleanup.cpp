/*
 * Deletes the registry values that an uninstalled product declared, in two phases.
 * CreateRegistryCleanser turns install.xml into a list of entries, then goes through the other
 * products' directories and raises the use count of matching entries; DeleteUnusedRegistryEntries
 * later deletes those still at 0. That list is the state the phases share, and the own product has
 * to be collected first, since marking only counts against entries already there. A product
 * directory is just checked for being listable: the XML comes from the program's resources
 * whichever directory is given. Failures come back as a cleanup error, with the underlying error
 * as its cause where there is one.
 */
#include "linux_install/registry_cleanup/registry_cleanup.h"

#include <utility>

#include "core/common/message_catalog.h"
#include "core/common/resource/resource.h"
#include "core/common/utf8_codec.h"
#include "core/file/memory_file.h"
#include "core/file/unix/posix_dir.h"
#include "core/include/common/registry/registry.h"
#include "core/xml/xml.h"
#include "enterprise/common/strings/case_mapping.h"

namespace {

constexpr Common::ErrorModule kModule{0x58C3E27B, 0x1D04A600, "linux_install/registry_cleanup"};
constexpr Common::MessageId kCleanupErrorText = 1262;  // "Registry cleanup internal error"

struct KeyDeleter {
  void operator()(Common::RegKey* key) const { delete key; }
};
using KeyHolder = std::unique_ptr<Common::RegKey, KeyDeleter>;

// The element as the detail of a bad-element error shows it.
std::u16string ElementText(const XmlTag& element) {
  // The element is saved as a document of its own, so the text starts with a byte order mark and
  // an XML declaration. Without a memory file the detail is empty, and the caller's message still
  // names the directory.
  std::unique_ptr<Common::MemoryFile> memory(Common::MemoryFile::Create());
  if (!memory) return {};
  SaveXml(&element, *memory, kXmlIndent | kXmlByteOrderMark);
  std::u16string text;
  if (const uint8_t* data = memory->GetData()) Common::Utf8ToUtf16(reinterpret_cast<const char*>(data), -1, text);
  return text;
}

// One value's deletion; the handles are gone when it returns, so that the
// registry has saved the file by then.
Common::Error DeleteEntry(const RegistryCleanupEntry& entry) {
  Common::RegKey* raw_root = nullptr;
  COMMON_TRY(Common::CreateRegistry(&raw_root, entry.root, false));
  KeyHolder root(raw_root);
  Common::RegKey* raw_key = nullptr;
  Common::Error opened = root->OpenSubkey(entry.key.c_str(), &raw_key);
  // The holder takes the pointer before the result is looked at, so the early returns release it
  // too. Declared after the root, the key is deleted before it.
  KeyHolder key(raw_key);
  if (opened.Code() == Common::kRegSubkeyNotFound) return Common::Error();
  COMMON_TRY(opened);
  Common::Error deleted = key->DeleteValue(entry.name.c_str());
  // Two collected entries may name one value in different case: the first deletion removes it, and
  // the second ends here as a success.
  if (deleted.Code() == Common::kRegValueNotFound) return Common::Error();
  return deleted;
}

}  // namespace

RegistryCleanser::~RegistryCleanser() = default;

Common::Error MakeCleanupError(const Common::ErrorSite& site, const std::u16string& detail) {
  const char16_t* text = Common::GetMessageTextW(kCleanupErrorText);
  std::u16string message = text != nullptr ? text : u"";
  message += detail.empty() ? u"." : u": " + detail;
  return Common::Error(site, kRegistryCleanupError, message.c_str());
}

bool EqualIgnoringCase(const std::u16string& a, const std::u16string& b) {
  std::u16string upper_a = a;
  std::u16string upper_b = b;
  (void)Common::ToUpperCase(upper_a);
  (void)Common::ToUpperCase(upper_b);
  return upper_a == upper_b;
}

bool GetChildText(const XmlTag& element, const char* name, std::u16string& text) {
  const XmlTag* child = element.FindChild(name);
  if (child == nullptr) return false;
  // An empty element counts as present: it gives an empty text and true, while a missing child
  // leaves `text` as it was.
  text = child->Text.empty() ? std::u16string() : child->Text.front();
  return true;
}

Common::Error LoadInstallInfo(const std::u16string& product_dir, std::unique_ptr<XmlTag>& document) {
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  if (!cwd) return MakeCleanupError(kModule.Site("LoadInstallInfo", __LINE__));
  std::unique_ptr<posix_dir> dir(cwd->OpenDir(product_dir.c_str()));
  if (!dir || cwd->Bad())
    return MakeCleanupError(kModule.Site("LoadInstallInfo", __LINE__)).SetCause(cwd->LastError());
  std::unique_ptr<i_dir::iterator> entries(dir->GetIterator());
  if (!entries) {
    // Opening a directory object checks nothing; the listing is the first
    // look at the directory, and a missing one is the failure to open it.
    if (dir->LastError().Code() == kFileNotFound)
      return MakeCleanupError(kModule.Site("LoadInstallInfo", __LINE__)).SetCause(dir->LastError());
    return MakeCleanupError(kModule.Site("LoadInstallInfo", __LINE__), u"Invalid directory - " + product_dir)
        .SetCause(dir->LastError());
  }
  std::unique_ptr<si_file> file(Common::OpenResourceFile("install.xml"));
  if (!file)
    return MakeCleanupError(kModule.Site("LoadInstallInfo", __LINE__), u"Cannot open file install.xml in resources");
  uint32_t line = 0;
  uint32_t column = 0;
  std::unique_ptr<XmlTag> parsed;
  if (!LoadXml(parsed, *file, line, column) || !parsed)
    return MakeCleanupError(kModule.Site("LoadInstallInfo", __LINE__),
                            u"Cannot parse XML file install.xml in resources");
  document = std::move(parsed);
  return Common::Error();
}

Common::Error CollectRegistryEntriesForUninstall(const std::u16string& product_dir, bool mark_only,
                                                 RegistryCleanupList& entries) {
  std::unique_ptr<XmlTag> document;
  COMMON_TRY(LoadInstallInfo(product_dir, document));
  for (const XmlTag* feature : document->Children) {
    if (feature->Name != "feature_def") continue;
    for (const XmlTag* element : feature->Children) {
      if (element->Name != "reg-value") continue;
      // Fresh for each element, so that a reg-value without a name gets an empty one and not that
      // of the element before.
      std::u16string root_text, key, name;
      const bool has_root = GetChildText(*element, "root", root_text);
      const bool has_key = GetChildText(*element, "key", key);
      (void)GetChildText(*element, "name", name);
      // 0 stands for a root that was not recognised. The comparison is exact, so "HKLM" or
      // "local_machine" leaves it at 0 and ends the collection with an error.
      uint32_t root = 0;
      if (root_text == u"LOCAL_MACHINE") root = Common::kHkeyLocalMachine;
      if (root_text == u"CURRENT_USER") root = Common::kHkeyCurrentUser;
      if (!has_root || !has_key || root == 0)
        return MakeCleanupError(kModule.Site("CollectRegistryEntriesForUninstall", __LINE__),
                                u"Unexpected install-info format in directory " + product_dir + u"\n" +
                                    ElementText(*element));
      if (!mark_only) {
        entries.push_back(RegistryCleanupEntry{.use_count = 0, .root = root, .key = key, .name = name});
        continue;
      }
      // The loop goes on after a match, because one value can be in the list twice: a copy left at
      // 0 would still delete it. If install.xml names a value twice, one marking pass brings both
      // copies to 2; the deletion only asks whether the count is 0.
      for (RegistryCleanupEntry& entry : entries)
        if (entry.root == root && EqualIgnoringCase(entry.key, key) && EqualIgnoringCase(entry.name, name))
          ++entry.use_count;
    }
  }
  return Common::Error();
}

Common::Error CreateRegistryCleanser(std::unique_ptr<RegistryCleanser>& slot, const std::u16string& own_dir,
                                     const std::vector<std::u16string>& product_dirs) {
  auto cleanser = std::make_unique<RegistryCleanserImpl>();
  COMMON_TRY(CollectRegistryEntriesForUninstall(own_dir, false, cleanser->Entries()));
  for (const std::u16string& dir : product_dirs) {
    // The paths are compared as text, so the own directory is recognised only when both are
    // spelled alike.
    if (dir == own_dir) continue;
    COMMON_TRY(CollectRegistryEntriesForUninstall(dir, true, cleanser->Entries()));
  }
  slot = std::move(cleanser);
  return Common::Error();
}

Common::Error RegistryCleanserImpl::DeleteUnusedRegistryEntries() {
  (void)Common::TakeRegistrySaveError();  // an earlier, unrelated failure
  for (const RegistryCleanupEntry& entry : entries_) {
    if (entry.use_count != 0) continue;
    Common::Error failure = DeleteEntry(entry);
    // The file is saved when the last handle goes: a deletion that did not
    // reach the disk did not happen.
    Common::Error saved = Common::TakeRegistrySaveError();
    // The deletion's own error wins over the save error. The save error is taken in either case,
    // so it cannot be charged to the next entry.
    if (!failure.Failed()) failure = saved;
    if (failure.Failed())
      return MakeCleanupError(kModule.Site("DeleteUnusedRegistryEntries", __LINE__),
                              u"Cannot delete registry entry via Common::Registry API")
          .SetCause(failure);
  }
  return Common::Error();
}
