#include "processor/factories.h"
#include "processor/singleton.h"
#include "processor/utils/variant.h"

namespace Processor {

bool ParseNumber(const icu::UnicodeString& text, double& value) {
  String trimmed(text);
  trimmed.trim();
  if (trimmed.isEmpty()) return false;
  const char16_t first = trimmed.charAt(0);
  // A sign before the digits is refused as well.
  if (first < u'0' || first > u'9') return false;

  SingletonRef<FormatersHolder> formatters;
  int32_t consumed = 0;
  value = formatters->Decimal().Parse(text, &consumed);
  if (consumed != trimmed.length()) value = formatters->Size().Parse(text, &consumed, 0);
  // Trailing white space is accepted when the parser stopped in front of it.
  return consumed == trimmed.length();
}

double StringToDouble(const icu::UnicodeString& text) {
  double value = 0;
  if (ParseNumber(text, value)) return value;
  throw Variant::Error(FormatConversionError(Variant::FromString(text), Variant::TDouble));
}

}  // namespace Processor
