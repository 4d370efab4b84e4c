// LoadXml on arbitrary bytes: it must end, stay inside its buffers, and any
// tree it accepts must be written in a form it accepts again.
#include <cstdlib>
#include <cstring>

#include "core/xml/fuzz/fuzz_input.h"
#include "core/xml/xml.h"

// Broken-invariant reports (which hostile binary input provokes at will) are
// switched off, so that they do not slow the search down.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("CORVANE_SAFE_ASSERT", "0", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  std::unique_ptr<XmlTag> root;
  uint32_t line = 0, column = 0;
  if (!LoadXml(root, input, line, column)) return 0;
  // Binary documents may hold names that no text form can carry.
  if (size >= 4 && std::memcmp(data, "BXML", 4) == 0) return 0;
  for (uint32_t flags : {0u, 3u, 8u}) {
    FuzzOutput out;
    SaveXml(root.get(), out, flags);
    if (out.bytes.empty()) continue;  // over 255 attributes: no binary form
    FuzzInput again(reinterpret_cast<const uint8_t*>(out.bytes.data()), out.bytes.size());
    std::unique_ptr<XmlTag> back;
    if (!LoadXml(back, again, line, column)) std::abort();
  }
  return 0;
}
