// Test program: one install method per process, as the installer has, so
// that each run probes the system afresh.
//   install_method_probe flags                   private=… old=… force_debian=…
//   install_method_probe provided NAME...        yes|no per name (IsProvided)
//   install_method_probe guess NAME...           yes|no per name (GuessProvided)
//   install_method_probe install FILE [nodeps] [conflict NAME]...
//   install_method_probe remove FULL-NAME [NAME]
//   install_method_probe non-rpm
// An install prints "update N/T" per progress report, then "installed";
// a failure prints the error's class and, for a TransactionError, the
// captured output. The setup log goes to standard error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "linux_install/error/error.h"
#include "linux_install/install_method_rpm/install_method_rpm.h"
#include "linux_install/setup_log/capture_text.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

// A package that is an .rpm file on disk, with the conflicts and the full
// name the command line gives.
class FilePackage : public PackageImpl {
 public:
  FilePackage(std::string path, bool rpm_file) : path_(std::move(path)), rpm_file_(rpm_file) {}
  void GetAttribute(PackageAttribute index, Processor::String& out) override {
    const std::string& name = name_.empty() ? full_name_ : name_;
    out = index == NAME ? Processor::String(std::u16string(name.begin(), name.end())) : Processor::String();
  }
  Processor::String GetFullName() override { return Processor::String(std::u16string(full_name_.begin(), full_name_.end())); }
  void GetRequires(DependencyList&) override {}
  uint64_t GetSize() override { return 0; }
  void GetConflicts(std::vector<std::string>& names) override { names = conflicts_; }
  std::optional<std::string> GetInstallArgument() override { return path_; }
  bool IsRpmFile() const override { return rpm_file_; }

  std::vector<std::string> conflicts_;
  std::string full_name_;
  // NAME, when it is not the full name.
  std::string name_;

 private:
  std::string path_;
  bool rpm_file_;
};

class PrintingProgress : public rpmProgress {
 public:
  void StartPackage(uint64_t, const char*, const char*) override {}
  void Update(uint64_t done, uint64_t total) override {
    std::printf("update %llu/%llu\n", static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
  }
};

}  // namespace

int main(int argc, char** argv) {
  SetupLog::Instance().SetFile(stderr);
  if (argc < 2) return 2;
  const std::string command = argv[1];
  InstallMethodRPM method;
  try {
    if (command == "flags") {
      const RpmSystemFlags& flags = GetRpmSystemFlags();
      std::printf("private=%d old=%d force_debian=%d\n", flags.private_database, flags.old_rpm, flags.force_debian);
    } else if (command == "provided" || command == "guess") {
      for (int i = 2; i < argc; ++i)
        std::printf("%s %s\n", argv[i], (command == "guess" ? GuessProvided(argv[i]) : method.IsProvided(argv[i])) ? "yes" : "no");
    } else if (command == "install" && argc >= 3) {
      FilePackage package(argv[2], true);
      bool no_dependencies = false;
      for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "nodeps") == 0) no_dependencies = true;
        if (std::strcmp(argv[i], "conflict") == 0 && i + 1 < argc) package.conflicts_.push_back(argv[++i]);
      }
      PrintingProgress progress;
      method.Install(&package, &progress, no_dependencies);
      std::printf("installed\n");
    } else if (command == "remove" && (argc == 3 || argc == 4)) {
      FilePackage package("", true);
      package.full_name_ = argv[2];
      if (argc == 4) package.name_ = argv[3];
      method.Uninstall(&package);
      std::printf("removed\n");
    } else if (command == "non-rpm") {
      FilePackage package("fixture-b", false);
      method.Install(&package, nullptr, false);
    } else {
      return 2;
    }
  } catch (const TransactionError& error) {
    std::printf("TransactionError\n%s", ReadCaptureText(error.Output()).c_str());
    return 1;
  } catch (const InternalError& error) {
    std::printf("InternalError: %s\n", error.Description());
    return 1;
  }
  return 0;
}
