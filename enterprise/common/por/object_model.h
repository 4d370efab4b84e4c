// Names and words that the serialisers of the product's data share: the
// property names of channels and caches, the words of the query language
// and of the serialised forms, and the descriptor records "ClassID" and
// "Object". They are built at start-up and read-only afterwards.
#pragma once

#include <memory>
#include <string>

#include "enterprise/common/por/item_name.h"
#include "enterprise/common/por/traits_holder.h"

namespace Por::ObjectModel {

// A serialised descriptor: its name and references that this system
// leaves empty.
struct Descriptor {
  std::string name;
  std::shared_ptr<const void> type;
  std::shared_ptr<const void> value;
};

extern const std::u16string kRegistryWord;  // "Registry"

// Property names; their texts are owned and their hashes are 0.
extern const ItemName kTimeNowOffset;
extern const ItemName kCacheReadDisabled;
extern const ItemName kChannelId;
extern const ItemName kChannelCreation;
extern const ItemName kChannelRemoval;
extern const ItemName kChannelError;

extern const Descriptor kClassIdDescriptor;  // "ClassID"
extern const Descriptor kObjectDescriptor;   // "Object"
extern const std::shared_ptr<const void> kNoDescriptor;

// Query words.
extern const std::u16string kQueryAll;       // "*"
extern const std::u16string kQueryListSeparator;  // ", "
extern const std::u16string kQueryOrderBy;   // " ORDER BY "
extern const std::u16string kQueryDescending;  // " DESC "
extern const std::u16string kQueryGroupBy;   // " GROUP BY "
extern const std::u16string kQueryNothing;   // "1=2"
extern const std::u16string kQuerySelect;    // "SELECT"
extern const std::u16string kQueryDelete;    // "DELETE"

extern const std::u16string kCurrentConfiguration;  // "CurrentConfiguration"
extern const std::u16string kPlusOperator;   // "+"
extern const std::u16string kArrowOperator;  // "->"

// Words of the serialised forms.
extern const std::string kVectorWord;
extern const std::string kMapWord;
extern const std::string kMultimapWord;
extern const std::string kSetWord;
extern const std::string kListWord;
extern const std::string kItemWord;
extern const std::string kAutoPtrWord;
extern const std::string kRawPtrWord;
extern const std::string kSharedPtrWord;
extern const std::string kPtrValueWord;
extern const std::string kPtrMarkWord;
extern const std::string kClassIdWord;  // the name of kClassIdDescriptor
extern const std::string kObjectWord;   // the name of kObjectDescriptor
extern const std::string kOptionalTypeWord;
extern const std::string kIsNullWord;
extern const std::string kOptionalWord;
extern const std::string kIsInitWord;
extern const std::string kCheckedTypeWord;
extern const std::string kValueWord;

// A trait set with no traits.
extern const TraitsHolder kNoTraits;

// The UTF-8 form of a 0-terminated UTF-16 text.
std::string WideTextToUtf8String(const char16_t* text);

}  // namespace Por::ObjectModel
