// Test program: rewrites the uninstall.xml of DIR over and over, a record of
// 2000 packages and one of 2, in turn, until it is killed. It prints
// "writing" once the first record is on disk.
#include <cstdio>
#include <string>

#include "core/xml/xml_tag.h"
#include "linux_install/uninstall_description/uninstall_description.h"

namespace {

XmlTag Record(int packages) {
  XmlTag root("install-transaction");
  for (int i = 0; i < packages; ++i) {
    auto* package = new XmlTag("package");
    std::string name = "package-" + std::to_string(i);
    package->setString("name", std::u16string(name.begin(), name.end()));
    package->setString("version", u"12.5.12420");
    package->setString("release", u"1");
    auto* dependency = new XmlTag("dependency");
    dependency->setString("name", u"dkms");
    package->AddChild(dependency);
    root.AddChild(package);
  }
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string dir = argv[1];
  const XmlTag big = Record(2000), small = Record(2);
  for (bool turn = false, first = true;; turn = !turn, first = false) {
    if (WriteUninstallTree(std::u16string(dir.begin(), dir.end()), turn ? big : small)) return 1;
    if (first) {
      std::puts("writing");
      std::fflush(stdout);
    }
  }
}
