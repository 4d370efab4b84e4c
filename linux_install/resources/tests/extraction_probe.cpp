// Test program: extracts resources of the archive beside it (probe.dat) the
// way the installer does and reports what it did.
//   extraction_probe COMMAND...   where COMMAND is one of
//     extract NAME TARGET|- load|keep    prints "path=<path> mode=<octal>|gone"
//     installso NAME 0|1                 prints "path=<path>"
//     base                               prints "base=<dir>"
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "linux_install/resources/resource_extraction.h"
#include "linux_install/setup_log/setup_log.h"

int main(int argc, char** argv) {
  // Lines of the log go to standard error, so the test sees them.
  SetupLog::Instance().SetFile(stderr);
  SetupLog::Instance().SetLevel(SetupLog::kDebug);
  for (int i = 1; i < argc; ++i) {
    std::string command = argv[i];
    if (command == "extract" && i + 3 < argc) {
      const char* target = std::strcmp(argv[i + 2], "-") == 0 ? nullptr : argv[i + 2];
      std::string path =
          ExtractResource(argv[i + 1], target, std::strcmp(argv[i + 3], "load") == 0);
      struct stat info;
      if (::lstat(path.c_str(), &info) == 0)
        std::printf("path=%s mode=%o\n", path.c_str(), static_cast<unsigned>(info.st_mode & 07777));
      else
        std::printf("path=%s gone\n", path.c_str());
      i += 3;
    } else if (command == "installso" && i + 2 < argc) {
      std::printf("path=%s\n",
                  GetInstallSO(argv[i + 1], std::strcmp(argv[i + 2], "1") == 0).c_str());
      i += 2;
    } else if (command == "base") {
      std::printf("base=%s\n", GetHomeOrVarTmp().c_str());
    } else {
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
