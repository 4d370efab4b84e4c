// The binary reader on arbitrary bytes after the magic: it must end and stay
// inside its buffers, whatever the lengths, counts and nesting claim.
#include "core/xml/binary_xml.h"
#include "core/xml/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  std::unique_ptr<XmlTag> root;
  binary_reader builder(root);
  LoadBinaryXml(builder, input);
  return 0;
}
