// Test program: one install transaction over the rpm method, as the
// installer runs it, on the .rpm files of a directory (and the bundle
// DIR/bundle.zip they are extracted from).
//   transaction_probe DIR COMMAND...   where COMMAND is one of
//     add NAME        the package NAME joins the transaction
//     reg NAME VALUE  a registry entry: the text VALUE as NAME under
//                     LOCAL_MACHINE Software\Corvane\TransactionTest
//     check           CheckDependencies; prints "added NAME" per package
//     install         Install with a progress sink: "start FULL-NAME" and
//                     "update N/T" lines, then "installed"
//     sort            SortByDependencies
//     order           prints "order NAME..." and each package's mark
//     remove          RemovePackages
//     exclude         ExcludeSharedPackages
//     record DIR      UpdateUninstallXml into DIR
// An error prints its class and description (a TransactionError its
// captured output); the commands after it still run, and the run ends
// with 1. The setup log goes to standard
// error.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/file/unix/posix_dir.h"
#include "linux_install/error/error.h"
#include "linux_install/install_method_rpm/install_method_rpm.h"
#include "linux_install/install_transaction/install_transaction.h"
#include "linux_install/install_transaction/uninstall_record.h"
#include "linux_install/options/options.h"
#include "linux_install/setup_log/capture_text.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

std::string Name(Package& package) {
  Processor::String name;
  package.GetName(name);
  std::string bytes;
  name.toUTF8String(bytes);
  return bytes;
}

class PrintingProgress : public rpmProgress {
 public:
  void StartPackage(uint64_t, const char* full_name, const char*) override { std::printf("start %s\n", full_name); }
  void Update(uint64_t done, uint64_t total) override {
    std::printf("update %llu/%llu\n", static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
  }
};

}  // namespace

int main(int argc, char** argv) {
  SetupLog::Instance().SetFile(stderr);
  if (argc < 3) return 2;
  const std::string dir = argv[1];
  SetOptionText(g_options.packages_bundle, (dir + "/bundle.zip").c_str());
  auto manager = std::make_shared<PackageManager>();
  posix_dir listing(dir);
  manager->LoadRpms(listing);
  InstallTransaction transaction(manager, std::make_shared<InstallMethodRPM>(), false);
  PrintingProgress progress;
  transaction.SetProgress(&progress);
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string command = argv[i];
    try {
      if (command == "add" && i + 1 < argc) {
        Package* package = manager->FindByName(std::string(argv[++i]));
        if (package == nullptr) return 3;
        transaction.AddPackage(package);
      } else if (command == "reg" && i + 2 < argc) {
        XmlTag items("items");
        auto* value = new XmlTag("reg-value");
        auto text = [](const char* name, const std::string& content) {
          auto* child = new XmlTag(name);
          child->Text[0] = std::u16string(content.begin(), content.end());
          return child;
        };
        value->AddChild(text("root", "LOCAL_MACHINE"));
        value->AddChild(text("key", "Software\\Corvane\\TransactionTest"));
        value->AddChild(text("name", argv[i + 1]));
        value->AddChild(text("value", argv[i + 2]));
        value->AddChild(text("overwrite", "1"));
        value->AddChild(text("type", "string"));
        items.AddChild(value);
        transaction.ReadItems(items);
        i += 2;
      } else if (command == "check") {
        PackageList added;
        transaction.CheckDependencies(&added);
        for (Package* package : added.Packages()) std::printf("added %s\n", Name(*package).c_str());
      } else if (command == "install") {
        transaction.Install();
        std::printf("installed\n");
      } else if (command == "sort") {
        SortByDependencies(transaction);
      } else if (command == "order") {
        std::printf("order");
        for (Package* package : transaction.Packages())
          std::printf(" %s%s", Name(*package).c_str(), package->IsProcessed() ? "+" : "");
        std::printf("\n");
      } else if (command == "remove") {
        transaction.RemovePackages();
        std::printf("removed\n");
      } else if (command == "exclude") {
        transaction.ExcludeSharedPackages();
      } else if (command == "record" && i + 1 < argc) {
        std::string target = argv[++i];
        if (UpdateUninstallXml(std::u16string(target.begin(), target.end()), transaction)) return 4;
      } else {
        return 2;
      }
    } catch (const TransactionError& error) {
      std::printf("TransactionError\n%s", ReadCaptureText(error.Output()).c_str());
      status = 1;
    } catch (const FatalError& error) {
      std::printf("FatalError: %s\n", error.Description());
      status = 1;
    } catch (const Error& error) {
      std::printf("Error: %s\n", error.Description());
      status = 1;
    }
    std::fflush(stdout);
  }
  return status;
}
