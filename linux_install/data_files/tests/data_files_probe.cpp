// Test program: data files taken from a bundle by a process of their own.
//   data_files_probe [--pause GATE] BUNDLE DIRECTORY MEMBER...
// Prints "ok <path> <size>" per member, or the error that stopped the run (exit
// status 1); the extracted files are deleted again on exit. With --pause,
// after the first member it creates GATE.paused and waits (up to a minute)
// until GATE exists, so that a test can change the world in between.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "linux_install/data_files/data_files.h"
#include "linux_install/error/error.h"
#include "linux_install/options/options.h"

int main(int argc, char** argv) {
  std::string gate;
  if (argc > 2 && std::strcmp(argv[1], "--pause") == 0) {
    gate = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc < 4) return 2;
  SetOptionText(g_options.packages_bundle, argv[1]);
  std::vector<ExtractedDataFile> files;
  try {
    for (int i = 3; i < argc; ++i) {
      files.push_back(ExtractDataFile(argv[2], argv[i]));
      std::ifstream written(files.back().Path(), std::ios::binary | std::ios::ate);
      std::printf("ok %s %lld\n", files.back().Path().c_str(), static_cast<long long>(written.tellg()));
      std::fflush(stdout);
      if (i == 3 && !gate.empty()) {
        std::ofstream(gate + ".paused").close();
        for (int wait = 0; wait < 600 && ::access(gate.c_str(), F_OK) != 0; ++wait) ::usleep(100000);
      }
    }
  } catch (const FatalError& e) {
    std::printf("FatalError: %s\n", e.Description());
    return 1;
  }
  return 0;
}
