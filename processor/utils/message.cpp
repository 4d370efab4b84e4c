// Formatting a message with variant arguments.
#include "processor/format/subformat_simple.h"
#include "processor/utils/variant.h"

namespace Processor {

namespace {

// Fills the placeholders "{n}" with the default text of argument n; an
// index without an argument stays as written, and every other character is
// copied.
void FillPlaceholders(const icu::UnicodeString& pattern, const Variant* arguments, int32_t count,
                      String& output) {
  SubformatSimple simple;
  const Segments no_segments;
  const int32_t length = pattern.length();
  int32_t i = 0;
  while (i < length) {
    const char16_t c = pattern.charAt(i);
    if (c == u'{') {
      int32_t j = i + 1;
      int64_t index = 0;
      while (j < length && pattern.charAt(j) >= u'0' && pattern.charAt(j) <= u'9' && index <= INT32_MAX) {
        index = index * 10 + (pattern.charAt(j) - u'0');
        ++j;
      }
      if (j > i + 1 && j < length && pattern.charAt(j) == u'}') {
        if (index < count)
          simple.Format(arguments[index], output, no_segments);
        else
          output.append(pattern, i, j + 1 - i);
        i = j + 1;
        continue;
      }
    }
    output.append(c);
    ++i;
  }
}

}  // namespace

String FormatMessage(const icu::UnicodeString& pattern, const Variant* arguments, int32_t count) {
  String output;
  FillPlaceholders(pattern, arguments, count, output);
  return output;
}

String FormatVariantMessage(const icu::UnicodeString& pattern, const Variant& argument) {
  const Variant copy(argument);
  return FormatMessage(pattern, &copy, 1);
}

}  // namespace Processor
