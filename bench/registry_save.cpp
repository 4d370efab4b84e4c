// Registry saves: setting n values in one key and saving the file, and the
// merged save of two writers of the same file, for n from 1k to 100k. The
// peer is the bare cost of putting the same bytes on disk the safe way
// (write, fsync, rename), measured in the same run on the same file system.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/registry_support.h"

namespace {

using namespace bench;

struct Row {
  size_t n;
  double set_ms, save_ms, peer_ms, merge_ms, merge_peer_ms;
  size_t bytes;
};

bool Measure(size_t n, Row& row) {
  char templ[] = "/tmp/registry_bench.XXXXXX";
  if (!mkdtemp(templ)) return false;
  std::string root = templ;
  std::string dir = root + "/etc/Corvane";
  row.n = n;
  Common::RegKey* key = OpenBenchKey(root);
  if (!key) return false;
  auto start = Clock::now();
  if (!SetAll(key, n, 0, 1, u"first ")) return false;
  row.set_ms = Ms(start);
  start = Clock::now();
  delete key;  // the last handle: the file is saved here
  row.save_ms = Ms(start);
  if (Common::TakeRegistrySaveError().Failed()) return false;
  std::ifstream in(dir + "/Bench.config", std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  row.bytes = content.str().size();
  row.peer_ms = PeerWrite(dir, content.str());

  // Two writers load the key; each changes every other value; B saves
  // first, then A merges its changes with B's file.
  Common::RegKey* a = OpenBenchKey(root);
  Common::RegKey* b = OpenBenchKey(root);
  if (!a || !b || !SetAll(a, n, 0, 2, u"A ") || !SetAll(b, n, 1, 2, u"B ")) return false;
  delete b;
  start = Clock::now();
  delete a;
  row.merge_ms = Ms(start);
  if (Common::TakeRegistrySaveError().Failed()) return false;
  std::ifstream merged_in(dir + "/Bench.config", std::ios::binary);
  std::ostringstream merged;
  merged << merged_in.rdbuf();
  row.merge_peer_ms = PeerWrite(dir, merged.str());
  // Every value must carry its writer's change.
  bool ok = merged.str().find("\"A value0\"") != std::string::npos &&
            merged.str().find("\"B value1\"") != std::string::npos &&
            merged.str().find("\"first ") == std::string::npos;
  std::filesystem::remove_all(root);
  return ok;
}

}  // namespace

int main() {
  std::vector<Row> rows;
  for (size_t n : {1000, 10000, 100000}) {
    Row row{};
    if (!Measure(n, row)) {
      std::fprintf(stderr, "registry_save: run with %zu values failed\n", n);
      return 1;
    }
    rows.push_back(row);
  }
  std::printf("registry_save: one key, n string values; peer = write+fsync+rename of the same bytes\n");
  std::printf("%8s %10s %10s %10s %10s %12s %10s %12s\n", "values", "bytes", "set ms", "save ms", "peer ms",
              "save/peer", "merge ms", "merge/peer");
  for (const Row& r : rows)
    std::printf("%8zu %10zu %10.2f %10.2f %10.2f %12.2f %10.2f %12.2f\n", r.n, r.bytes, r.set_ms, r.save_ms,
                r.peer_ms, r.save_ms / r.peer_ms, r.merge_ms, r.merge_ms / r.merge_peer_ms);
  const Row& base = rows.front();
  std::printf("\nper 10k values (set+save, merge), and growth against 1k per value (1.00 = linear):\n");
  for (const Row& r : rows) {
    double scale = 10000.0 / static_cast<double>(r.n);
    double per_value = (r.set_ms + r.save_ms) / static_cast<double>(r.n);
    double base_per_value = (base.set_ms + base.save_ms) / static_cast<double>(base.n);
    double merge_growth = (r.merge_ms / static_cast<double>(r.n)) / (base.merge_ms / static_cast<double>(base.n));
    std::printf("%8zu  set+save %9.2f ms/10k  merge %9.2f ms/10k  growth %5.2f  merge growth %5.2f\n", r.n,
                (r.set_ms + r.save_ms) * scale, r.merge_ms * scale, per_value / base_per_value, merge_growth);
  }
  return 0;
}
