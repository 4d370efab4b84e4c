// Any text as what "rpm -qp --queryformat" printed for a package of the
// bundle: as a list (the pieces joined again give the text up to its last
// ";"), as an attribute (no no-break space is left) and as a size (a
// longer run of digits never reads as a smaller size).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "linux_install/rpm_query/package_rpm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output(reinterpret_cast<const char*>(data), size);

  std::string joined;
  for (const std::string& piece : SplitQueryOutput(output)) {
    if (piece.find(';') != std::string::npos) std::abort();
    joined += piece + ";";
  }
  const size_t last = output.rfind(';');
  if (joined != (last == std::string::npos ? std::string() : output.substr(0, last + 1))) std::abort();

  const Processor::String text = RpmAttributeText(output);
  if (text.indexOf(static_cast<char16_t>(0x00A0)) >= 0) std::abort();

  size_t digits = 0;
  while (digits < output.size() && output[digits] >= '0' && output[digits] <= '9') ++digits;
  uint64_t previous = 0;
  for (size_t n = 1; n <= digits; ++n) {
    const uint64_t value = ParseRpmSize(output.substr(0, n));
    if (value < previous) std::abort();
    previous = value;
  }
  if (ParseRpmSize(output) != previous) std::abort();
  return 0;
}
