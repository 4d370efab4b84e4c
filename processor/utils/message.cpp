// Formatting a message with variant arguments through a fresh engine.
#include "processor/format/message_format.h"
#include "processor/utils/variant.h"

namespace Processor {

String FormatMessage(const icu::UnicodeString& pattern, const Variant* arguments, int32_t count) {
  String output;
  CreateMessageFormat()->Format(output, pattern, arguments, count);
  return output;
}

String FormatVariantMessage(const icu::UnicodeString& pattern, const Variant& argument) {
  const Variant copy(argument);
  return FormatMessage(pattern, &copy, 1);
}

}  // namespace Processor
