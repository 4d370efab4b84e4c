// Deleting every value of one key by name, in the order they were made,
// against making them: n values created and set in a key, then each
// deleted with DeleteValue, for n of 2k, 8k and 32k. Both run on the
// loaded key; the save at the end is not timed.
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "bench/registry_support.h"

namespace {

using namespace bench;

constexpr int kRounds = 7;

struct Row {
  size_t n = 0;
  double create_ms = 1e9;
  double delete_ms = 1e9;
};

void MeasureOnce(size_t n, Row& row) {
  ScratchDir root("registry_delete");
  Common::RegKey* key = OpenBenchKey(root.path());
  if (key == nullptr) Die("cannot open the key");
  auto start = Clock::now();
  if (!SetAll(key, n, 0, 1, u"text of ")) Die("cannot create the values");
  row.create_ms = std::min(row.create_ms, Ms(start));
  start = Clock::now();
  for (size_t i = 0; i < n; ++i)
    if (key->DeleteValue(Name(i).c_str()).Failed()) Die("cannot delete a value");
  row.delete_ms = std::min(row.delete_ms, Ms(start));
  Common::RegKey::ValueIterator* left = key->GetValueIterator();
  if (left == nullptr || left->IsValid()) Die("values are left after deleting them all");
  delete left;
  delete key;
  (void)Common::TakeRegistrySaveError();
}

}  // namespace

int main() {
  Row rows[3];
  const size_t sizes[3] = {2000, 8000, 32000};
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < 3; ++i) {
      rows[i].n = sizes[i];
      MeasureOnce(sizes[i], rows[i]);
    }
  }
  std::printf("registry_delete: one key of n values, every value deleted by name (best of %d)\n", kRounds);
  std::printf("%8s %12s %12s %14s\n", "values", "create ms", "delete ms", "delete/create");
  for (const Row& r : rows)
    std::printf("%8zu %12.2f %12.2f %14.2f\n", r.n, r.create_ms, r.delete_ms, r.delete_ms / r.create_ms);
  std::printf("goal: delete/create at most 3 at every size; growth of delete from 8k to 32k: %.2f (goal: at most 5)\n",
              rows[2].delete_ms / rows[1].delete_ms);
  return 0;
}
