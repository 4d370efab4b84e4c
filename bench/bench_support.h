// What the benchmarks share: a scratch directory of their own, removed with
// everything in it when the benchmark ends.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

class ScratchDir {
 public:
  // A fresh directory "<name>.XXXXXX" under $TMPDIR, else /var/tmp (large
  // files do not belong on a tmpfs).
  explicit ScratchDir(const char* name) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/var/tmp") + "/" + name + ".XXXXXX";
    std::vector<char> writable(pattern.begin(), pattern.end());
    writable.push_back(0);
    if (mkdtemp(writable.data()) == nullptr) {
      std::fprintf(stderr, "%s: cannot create a temporary directory\n", name);
      std::exit(1);
    }
    path_ = writable.data();
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace bench
