// Rebuilding an error chain from arbitrary bytes: no crash, no leak, and
// the rebuilt chain serialises into bytes that rebuild the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/common/error.h"

namespace {
int Count(const Common::Error& e) {
  int n = 0;
  for (const Common::ErrorRecord* r = e.Record(); r; r = r->next) ++n;
  return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Common::Error first = Common::Error::Deserialize(data, size);
  (void)first.GetText();
  size_t length = 0;
  std::unique_ptr<unsigned char[]> bytes(first.Serialize(&length));
  Common::Error second = Common::Error::Deserialize(bytes.get(), length);
  if (Count(second) != Count(first)) std::abort();
  for (const Common::ErrorRecord *a = first.Record(), *b = second.Record(); a; a = a->next, b = b->next) {
    if (a->code != b->code || a->tag_low != b->tag_low || a->tag_high != b->tag_high ||
        a->line != b->line || a->Text() != b->Text())
      std::abort();
  }
  return 0;
}
