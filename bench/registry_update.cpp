// One value changed in a registry file of n values (1k, 100k, 300k), as a
// whole process: the registry is opened, the value set, the key released
// (the file is saved), the process ends. Against loading the same file
// (open, read the value, release, unchanged) and against write+fsync+rename
// of the same bytes; time and peak memory of each, best of rounds.
//
//   registry_update                       all of the above
//   registry_update --make ROOT N         (children: make the file,
//   registry_update --load ROOT            load it, update it,
//   registry_update --update ROOT          write its bytes as the peer)
//   registry_update --peer ROOT
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_support.h"
#include "bench/registry_support.h"

namespace {

using namespace bench;

constexpr int kRounds = 3;

std::string FilePath(const std::string& root) { return root + "/etc/Corvane/Bench.config"; }

// The timed part of a child goes to standard output, in milliseconds.
int Child(const char* mode, const std::string& root, size_t n) {
  if (std::strcmp(mode, "--make") == 0) {
    Common::RegKey* key = OpenBenchKey(root);
    if (key == nullptr || !SetAll(key, n, 0, 1, u"text of ")) return 1;
    delete key;
    return Common::TakeRegistrySaveError().Failed() ? 1 : 0;
  }
  if (std::strcmp(mode, "--peer") == 0) {
    std::ifstream in(FilePath(root), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::printf("%.3f\n", PeerWrite(root, bytes.str()));
    return 0;
  }
  const bool update = std::strcmp(mode, "--update") == 0;
  auto start = Clock::now();
  Common::RegKey* key = OpenBenchKey(root);
  if (key == nullptr) return 1;
  Common::RegValue* value = nullptr;
  if (key->OpenValue(u"value7", &value).Failed()) return 1;
  Common::RegValueData data;
  if (value->GetValue(data).Failed()) return 1;
  if (update && value->SetValue(Common::RegValueData(std::u16string(u"changed"))).Failed()) return 1;
  delete value;
  delete key;
  if (Common::TakeRegistrySaveError().Failed()) return 1;
  std::printf("%.3f\n", Ms(start));
  return 0;
}

struct Best {
  double ms = 1e9;
  double peak_mb = 1e9;
};

void Take(Best& best, const Process& run) {
  best.ms = std::min(best.ms, std::strtod(run.out.c_str(), nullptr));
  best.peak_mb = std::min(best.peak_mb, run.peak_mb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strncmp(argv[1], "--", 2) == 0)
    return Child(argv[1], argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0);

  const char* self = "/proc/self/exe";
  std::printf("registry_update: one value changed in a file of n values, whole process (best of %d)\n", kRounds);
  std::printf("%8s %9s %10s %8s %10s %8s %10s %8s %11s %11s %10s\n", "values", "file MB", "update ms", "peak MB",
              "load ms", "peak MB", "peer ms", "peak MB", "upd/load", "upd/peer", "peak/file");
  for (size_t n : {1000, 100000, 300000}) {
    ScratchDir root("registry_update");
    RunSelf(self, {"--make", root.path(), std::to_string(n)});
    const double file_mb = std::filesystem::file_size(FilePath(root.path())) / (1024.0 * 1024.0);
    Best update, load, peer;
    for (int round = 0; round < kRounds; ++round) {
      Take(load, RunSelf(self, {"--load", root.path()}, true));
      Take(update, RunSelf(self, {"--update", root.path()}, true));
      Take(peer, RunSelf(self, {"--peer", root.path()}, true));
    }
    std::printf("%8zu %9.2f %10.2f %8.1f %10.2f %8.1f %10.2f %8.1f %11.2f %11.2f %10.1f\n", n, file_mb, update.ms,
                update.peak_mb, load.ms, load.peak_mb, peer.ms, peer.peak_mb, update.ms / load.ms,
                update.ms / peer.ms, update.peak_mb / file_mb);
  }
  std::printf("goals: update at most 2x load; update peak at most 10x the file\n");
  return 0;
}
