// Test program: a package list as this process reads it, under the kernel
// the uname shim gives it.
//   package_list_probe DOCUMENT
// DOCUMENT is XML text: <probe><packages>...</packages><list>...</list></probe>;
// the packages are loaded as described packages, then the list is read from
// the <list> element. Prints each listed package's name on a line, or one
// line "error: " and the error's description. The setup log goes to
// standard error.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/file/memory_file.h"
#include "core/xml/xml.h"
#include "linux_install/error/error.h"
#include "linux_install/package_list/package_list.h"
#include "linux_install/setup_log/setup_log.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  SetupLog::Instance().SetFile(stderr);
  std::unique_ptr<Common::MemoryFile> input(Common::MemoryFile::Create());
  uint32_t done = 0;
  input->Write(argv[1], static_cast<uint32_t>(std::strlen(argv[1])), done);
  input->Rewind();
  std::unique_ptr<XmlTag> root;
  uint32_t line = 0, column = 0;
  if (!LoadXml(root, *input, line, column)) return 3;
  XmlTag* packages = root->FindChild("packages");
  XmlTag* list = root->FindChild("list");
  if (packages == nullptr || list == nullptr) return 3;

  PackageManager manager;
  manager.LoadDescriptions(*packages);
  try {
    PackageList listed(manager, *list);
    for (Package* package : listed.Packages()) {
      Processor::String name;
      package->GetName(name);
      std::string bytes;
      name.toUTF8String(bytes);
      std::printf("%s\n", bytes.c_str());
    }
  } catch (const InternalError& error) {
    std::string text = error.Description();
    const std::string prefix =
        "Internal error at " + std::string(error.File()) + ":" + std::to_string(error.Line()) + ": ";
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    std::printf("internal: %s\n", text.c_str());
  } catch (const FatalError& error) {
    std::printf("fatal: %s\n", error.Description());
  }
  return 0;
}
