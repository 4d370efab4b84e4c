// Test program: one package installed by the yum method, on the full
// screen when asked, with the setup log on standard error.
//
//   yum_method_probe [--screen] NAME
//
// Prints "installed" (status 0), "exit N" for an ExitError (status N) or
// "YumError: <description>" (status 3) once the screen is closed.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "linux_install/error/error.h"
#include "linux_install/install_method_yum/install_method_yum.h"
#include "linux_install/setup_log/setup_log.h"
#include "tests/support/full_screen.h"

namespace {

// A package of the distribution's repositories, named as yum knows it.
class RepositoryPackage : public PackageImpl {
 public:
  explicit RepositoryPackage(std::string name) : name_(std::move(name)) {}
  void GetAttribute(PackageAttribute, Processor::String& out) override { out = Processor::String(); }
  void GetRequires(DependencyList&) override {}
  uint64_t GetSize() override { return 0; }
  std::optional<std::string> GetInstallArgument() override { return name_; }
  bool IsRpmFile() const override { return false; }

 private:
  std::string name_;
};

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  SetupLog::Instance().SetFile(stderr);
  int first = 1;
  const bool screen = argc > 1 && std::strcmp(argv[1], "--screen") == 0;
  if (screen) ++first;
  if (argc != first + 1) {
    std::fprintf(stderr, "usage: yum_method_probe [--screen] NAME\n");
    return 2;
  }
  if (screen) TestSupport::OpenFullScreen();
  RepositoryPackage package(argv[first]);
  std::string result;
  int status = 0;
  try {
    InstallMethodYUM().Install(&package, nullptr, false);
    result = "installed";
  } catch (const ExitError& error) {
    status = error.Code();
    result = "exit " + std::to_string(status);
  } catch (const YumError& error) {
    status = 3;
    result = std::string("YumError: ") + (error.Description() ? error.Description() : "");
  }
  if (screen) TestSupport::CloseFullScreen();
  std::printf("%s\n", result.c_str());
  return status;
}
