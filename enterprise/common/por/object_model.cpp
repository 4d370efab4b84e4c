/*
 * Defines the shared names and words as namespace-scope constants, along with the small
 * conversions that build them. Within this file they are initialised from top to bottom, and some
 * are made from earlier ones, so their order matters. Between source files that order is not
 * fixed, so another file's static initialiser must not rely on them.
 */
#include "enterprise/common/por/object_model.h"

#include <memory>

#include "core/common/error.h"
#include "core/common/utf8_codec.h"

namespace Por::ObjectModel {
namespace {

std::u16string FromUtf8(const char* text) {
  std::u16string out;
  Common::Utf8ToUtf16(text, -1, out);
  return out;
}

// Widened byte by byte, converted to UTF-8 (unchanged for these ASCII
// names) and kept with a hash of 0.
ItemName PropertyName(const char* literal) {
  // The wide copy is a new array owned here; it is freed on return, after the name has taken its
  // own UTF-8 text.
  std::unique_ptr<char16_t[]> wide(Common::MakeWideCopy(literal));
  ItemName name(WideTextToUtf8String(wide.get()));
  // Equality of names goes by text, so the zero hash does not stop these from matching a name
  // built from the same literal.
  name.hash = 0;
  return name;
}

std::u16string Widened(const char* literal) {
  std::u16string out;
  // The cast keeps bytes from 0x80 up from being sign-extended where char is signed: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (const char* p = literal; *p != 0; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

}  // namespace

std::string WideTextToUtf8String(const char16_t* text) {
  std::string out;
  // A null text is not converted and gives an empty string.
  if (text != nullptr) Common::Utf16ToUtf8(text, -1, out);
  return out;
}

const std::u16string kRegistryWord = FromUtf8("Registry");

const ItemName kTimeNowOffset = PropertyName("TimeNowOffset");
const ItemName kCacheReadDisabled = PropertyName("CacheReadDisabled");
const ItemName kChannelId = PropertyName("ChannelID");
const ItemName kChannelCreation = PropertyName("ChannelCreation");
const ItemName kChannelRemoval = PropertyName("ChannelRemoval");
const ItemName kChannelError = PropertyName("ChannelError");

// Has to stay above kClassIdWord and kObjectWord, which copy the names of these two descriptors
// during initialisation.
const Descriptor kClassIdDescriptor{"ClassID", nullptr, nullptr};
const Descriptor kObjectDescriptor{"Object", nullptr, nullptr};
const std::shared_ptr<const void> kNoDescriptor;

const std::u16string kQueryAll = u"*";
const std::u16string kQueryListSeparator = u", ";
// The clause words carry their own surrounding spaces, while SELECT and DELETE carry none, so
// whoever joins them adds the space after those two.
const std::u16string kQueryOrderBy = u" ORDER BY ";
const std::u16string kQueryDescending = u" DESC ";
const std::u16string kQueryGroupBy = u" GROUP BY ";
// A condition that is false for every row, so a query using it selects nothing.
const std::u16string kQueryNothing = u"1=2";
const std::u16string kQuerySelect = u"SELECT";
const std::u16string kQueryDelete = u"DELETE";

const std::u16string kCurrentConfiguration = Widened("CurrentConfiguration");
const std::u16string kPlusOperator = u"+";
const std::u16string kArrowOperator = u"->";

const std::string kVectorWord = "vector";
const std::string kMapWord = "map";
const std::string kMultimapWord = "multimap";
const std::string kSetWord = "set";
const std::string kListWord = "list";
const std::string kItemWord = "item";
const std::string kAutoPtrWord = "auto_ptr";
const std::string kRawPtrWord = "raw_ptr";
const std::string kSharedPtrWord = "shared_ptr";
const std::string kPtrValueWord = "ptr_value";
const std::string kPtrMarkWord = "ptr_mark";
const std::string kClassIdWord = kClassIdDescriptor.name;
const std::string kObjectWord = kObjectDescriptor.name;
const std::string kOptionalTypeWord = "optional_type";
const std::string kIsNullWord = "is_null";
const std::string kOptionalWord = "optional";
const std::string kIsInitWord = "is_init";
const std::string kCheckedTypeWord = "checked_type";
const std::string kValueWord = "value";

const TraitsHolder kNoTraits;

}  // namespace Por::ObjectModel
