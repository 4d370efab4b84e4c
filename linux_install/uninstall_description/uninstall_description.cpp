#include "linux_install/uninstall_description/uninstall_description.h"

#include <cstdio>

#include "core/file/atomic_file.h"
#include "core/file/memory_file.h"
#include "core/file/unix/posix_dir.h"
#include "core/xml/xml.h"
#include "enterprise/common/strings/utf8.h"
#include "linux_install/error/error.h"

namespace {

constexpr Common::ErrorModule kUninstallModule{0x6B30D94E, 0x13A87200, "linux_install/uninstall_description"};

std::u16string FilePath(const std::u16string& dir) { return dir + u"/" + kUninstallXmlName; }

// The 8-bit form of an attribute, as item names are compared.
std::string NameOf(const XmlTag& element) { return element.getAnsiString("name", ""); }

// The text of the first child element `name`, empty without one.
std::u16string ChildText(const XmlTag& element, const std::string& name) {
  const XmlTag* child = element.FindChild(name);
  if (child == nullptr) return {};
  std::u16string text;
  for (const std::u16string& run : child->Text) text += run;
  return text;
}

bool SameItem(const XmlTag& a, const XmlTag& b) {
  if (a.Name != b.Name) return false;
  if (a.Name == "reg-value")
    return ChildText(a, "root") == ChildText(b, "root") && ChildText(a, "key") == ChildText(b, "key") &&
           ChildText(a, "name") == ChildText(b, "name");
  if (a.Name == "custom-file")
    return a.getString("dir", u"") == b.getString("dir", u"") && a.getString("name", u"") == b.getString("name", u"");
  return false;
}

// Opens the file for reading; on failure `error` says why (a file that is
// not there, or one that cannot be opened).
std::unique_ptr<si_file> Open(const std::u16string& dir, Common::Error& error) {
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  // 1: no whole-file lock. The writer never writes into an open file, so
  // a reader needs none, and a lock held elsewhere must not make the file
  // look absent.
  std::unique_ptr<si_file> file(cwd->OpenI(FilePath(dir).c_str(), 1));
  if (!file) error = cwd->TakeLastError();
  return file;
}

}  // namespace

std::unique_ptr<si_file> OpenUninstallXmlIn(const std::u16string& dir) {
  Common::Error ignored;
  return Open(dir, ignored);
}

Common::Error ReadUninstallTree(const std::u16string& dir, std::unique_ptr<XmlTag>& root) {
  root.reset();
  Common::Error error;
  std::unique_ptr<si_file> file = Open(dir, error);
  if (!file) return ErrorChainHasCode(error, kFileNotFound) ? Common::Error() : error;
  uint32_t line = 0, column = 0;
  if (!LoadXml(root, *file, line, column)) {
    root.reset();
    char text[128];
    std::snprintf(text, sizeof text, "Cannot read uninstall.xml: error in line %u, column %u", line, column);
    return Common::Error(kUninstallModule.Site("ReadUninstallTree", __LINE__), kFileCorrupted, text);
  }
  return Common::Error();
}

std::unique_ptr<XmlTag> LoadOwnUninstallTree(const std::u16string& dir) {
  std::unique_ptr<XmlTag> root;
  Common::Error failed = ReadUninstallTree(dir, root);
  // The first record says what went wrong ("Cannot read uninstall.xml:
  // error in line 3, column 7", or why the file did not open).
  if (failed) throw InternalError(__FILE__, __LINE__, "%s", Common::ConvertToUtf8(failed.Record()->Text()).c_str());
  return root;
}

Common::Error WriteUninstallTree(const std::u16string& dir, const XmlTag& root) {
  std::unique_ptr<Common::MemoryFile> image(Common::MemoryFile::Create());
  SaveXml(&root, *image, kXmlIndent | kXmlByteOrderMark);
  if (image->Bad()) return image->TakeLastError();
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  return ReplaceFileAtomically(*cwd, FilePath(dir).c_str(), image->GetData(), image->Size(), 0644);
}

void MergeIntoUninstallTree(XmlTag& root, const XmlTag& description) {
  for (const XmlTag* item : description.Children) {
    if (item->Name != "package") continue;
    const std::string name = NameOf(*item);
    size_t found = 0;
    while (found < root.Children.size() &&
           (root.Children[found]->Name != "package" || NameOf(*root.Children[found]) != name))
      ++found;
    if (found == root.Children.size()) {
      root.InsertChild(0, new XmlTag(*item));
    } else if (root.Children[found]->getString("version", u"") != item->getString("version", u"")) {
      XmlTag* old = root.Children[found];
      root.InsertChild(found, new XmlTag(*item));
      root.DeleteChild(old);
    }
  }
  for (const XmlTag* item : description.Children) {
    if (item->Name != "reg-value" && item->Name != "custom-file") continue;
    bool known = false;
    for (const XmlTag* recorded : root.Children) known = known || SameItem(*recorded, *item);
    if (!known) root.AddChild(new XmlTag(*item));
  }
}

Common::Error UpdateUninstallTree(const std::u16string& dir, const XmlTag& description) {
  std::unique_ptr<XmlTag> root;
  if (Common::Error failed = ReadUninstallTree(dir, root)) return failed;
  if (!root) return WriteUninstallTree(dir, description);
  MergeIntoUninstallTree(*root, description);
  return WriteUninstallTree(dir, *root);
}

void MoveXmlChild(XmlTag& target, XmlTag& source, XmlTag* child) {
  target.AddChild(new XmlTag(*child));
  source.DeleteChild(child);
}
