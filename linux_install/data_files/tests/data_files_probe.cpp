// Test program: data files taken from a bundle by a process of their own.
//   data_files_probe BUNDLE DIRECTORY MEMBER...
// Prints "ok <path>" per member, or the error that stopped the run (exit
// status 1); the extracted files are deleted again on exit.
#include <cstdio>
#include <vector>

#include "linux_install/data_files/data_files.h"
#include "linux_install/error/error.h"
#include "linux_install/options/options.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  SetOptionText(g_options.packages_bundle, argv[1]);
  std::vector<ExtractedDataFile> files;
  try {
    for (int i = 3; i < argc; ++i) {
      files.push_back(ExtractDataFile(argv[2], argv[i]));
      std::printf("ok %s\n", files.back().Path().c_str());
    }
  } catch (const FatalError& e) {
    std::printf("FatalError: %s\n", e.Description());
    return 1;
  }
  return 0;
}
