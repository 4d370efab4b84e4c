// Test program: installs one custom file the way the install transaction
// does, from the resource archive it carries (or the one beside it,
// custom_file_probe.dat), and reports the outcome.
//   custom_file_probe resource DIR MEMBER TARGET|-   CustomFileResource
//   custom_file_probe exec DIR NAME PROGRAM          CustomFileExec
//   custom_file_probe member NAME                    prints the member
// Prints "installed", or "FileError: <description>" and exits with 1.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/common/resource/resource.h"
#include "linux_install/custom_files/custom_file.h"
#include "linux_install/error/error.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

}  // namespace

int main(int argc, char** argv) {
  SetupLog::Instance().SetFile(stderr);
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "member" && argc == 3) {
    size_t size = 0;
    std::unique_ptr<unsigned char[]> data(Common::ReadResourceFile(argv[2], &size));
    if (!data) return 1;
    std::fwrite(data.get(), 1, size, stdout);
    return 0;
  }
  std::unique_ptr<CustomFile> file;
  if (command == "resource" && argc == 5)
    file = std::make_unique<CustomFileResource>(Wide(argv[2]), Wide(argv[3]),
                                                std::strcmp(argv[4], "-") == 0 ? u"" : Wide(argv[4]));
  else if (command == "exec" && argc == 5)
    file = std::make_unique<CustomFileExec>(Wide(argv[2]), Wide(argv[3]), argv[4]);
  else
    return 2;
  try {
    file->Install();
  } catch (const FileError& error) {
    std::printf("FileError: %s\n", error.Description());
    return 1;
  }
  std::printf("installed\n");
  return 0;
}
