// The binary reader on arbitrary bytes after the magic: it must end and stay
// inside its buffers, whatever the lengths, counts and nesting claim.
#include <cstdlib>

#include "core/xml/binary_xml.h"
#include "core/xml/fuzz/fuzz_input.h"

// Broken-invariant reports (which hostile binary input provokes at will) are
// switched off, so that they do not slow the search down.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("CORVANE_SAFE_ASSERT", "0", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  std::unique_ptr<XmlTag> root;
  binary_reader builder(root);
  LoadBinaryXml(builder, input);
  return 0;
}
