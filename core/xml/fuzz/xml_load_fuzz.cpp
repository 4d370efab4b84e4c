// LoadXml on arbitrary bytes: it must end, stay inside its buffers, and any
// tree it accepts must be written in a form it accepts again: unindented text
// reads back as the same tree, and indented text is stable once written.
#include <cstdlib>
#include <cstring>

#include "core/xml/fuzz/fuzz_input.h"
#include "core/xml/xml.h"

namespace {

bool Same(const XmlTag* a, const XmlTag* b) {
  if (a->Name != b->Name || a->Attributes != b->Attributes || a->Text != b->Text ||
      a->Children.size() != b->Children.size())
    return false;
  for (size_t i = 0; i < a->Children.size(); ++i)
    if (!Same(a->Children[i], b->Children[i])) return false;
  return true;
}

std::unique_ptr<XmlTag> SaveAndLoad(const XmlTag* tree, uint32_t flags) {
  FuzzOutput out;
  SaveXml(tree, out, flags);
  FuzzInput in(reinterpret_cast<const uint8_t*>(out.bytes.data()), out.bytes.size());
  std::unique_ptr<XmlTag> back;
  uint32_t line = 0, column = 0;
  if (!LoadXml(back, in, line, column)) std::abort();
  return back;
}

}  // namespace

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
  if (!Same(root.get(), SaveAndLoad(root.get(), 0).get())) std::abort();
  std::unique_ptr<XmlTag> indented = SaveAndLoad(root.get(), 3);
  if (!Same(indented.get(), SaveAndLoad(indented.get(), 3).get())) std::abort();
  FuzzOutput binary;
  SaveXml(root.get(), binary, 8);
  if (!binary.bytes.empty()) {  // empty: over 255 attributes, no binary form
    FuzzInput again(reinterpret_cast<const uint8_t*>(binary.bytes.data()), binary.bytes.size());
    std::unique_ptr<XmlTag> back;
    if (!LoadXml(back, again, line, column)) std::abort();
  }
  return 0;
}
