/*
 * Builds the error for a value of one kind found where another was expected, with both kinds
 * spelled out in its text. It also supplies the composite reader's Visit, which looks up a
 * property by name and keeps the result in the reader.
 */
#include "enterprise/common/por/types_mismatch.h"

#include <iterator>
#include <cstdio>

#include "core/common/message_catalog.h"
#include "core/common/utf8_codec.h"
#include "enterprise/common/por/const_data_accessor.h"
#include "enterprise/common/strings/placeholders.h"

namespace Por {
namespace {

constexpr Common::ErrorModule kModule{0x40B7F506, 0x922567FD - 50, "enterprise/common/por/types_mismatch"};
constexpr Common::MessageId kTypeMismatchMessage = 1086;

// A kind's index is its position here, so reordering would misname kinds: 0 is "nil", 6 "dword",
// 13 "string".
constexpr const char* kKindNames[] = {"nil",    "boolean", "byte",   "sbyte", "word",   "sword",
                                      "dword",  "sdword",  "qword",  "sqword", "double", "blob",
                                      "guid",   "string",  "error",  "array", "composite"};

}  // namespace

namespace Util {

std::u16string GetValueTypeName(uint32_t index) {
  std::u16string name;
  if (index < std::size(kKindNames)) {
    Common::Utf8ToUtf16(kKindNames[index], -1, name);
    return name;
  }
  // An index past the table prints as a decimal number: 17 gives "17".
  char digits[24];
  std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(index));
  Common::Utf8ToUtf16(digits, -1, name);
  return name;
}

}  // namespace Util

Common::Error MakeTypeMismatchError(uint32_t expected, uint32_t actual) {
  // The expected kind fills the first placeholder value, the actual one the second.
  const std::u16string text = Common::SubstitutePlaceholders(
      Common::GetMessageTextW(kTypeMismatchMessage), {Util::GetValueTypeName(expected), Util::GetValueTypeName(actual)});
  return MakeTracedError(kModule.Site("MakeTypeMismatchError", 50), kPorTypeMismatch, text.c_str());
}

void ConstCompositeReader::Visit(const View::CompositeValue& composite) {
  result_ = Util::FindProperty(composite, name_);
}

}  // namespace Por
