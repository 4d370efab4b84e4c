// The shared names and words of the object model.
#include "enterprise/common/por/object_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Por::ObjectModel;

// These constants hold their own text and keep hash 0, while a name built from the literal
// computes a hash. The last check therefore pairs names whose hashes need not match, and it would
// fail if equality looked at them.
TEST(PorObjectModel, PropertyNamesOwnTheirTextWithHashZero) {
  const std::vector<std::pair<const Por::ItemName*, const char*>> names = {
      {&kTimeNowOffset, "TimeNowOffset"},   {&kCacheReadDisabled, "CacheReadDisabled"},
      {&kChannelId, "ChannelID"},           {&kChannelCreation, "ChannelCreation"},
      {&kChannelRemoval, "ChannelRemoval"}, {&kChannelError, "ChannelError"},
  };
  for (const auto& [name, text] : names) {
    SCOPED_TRACE(text);
    EXPECT_STREQ(name->Text(), text);
    EXPECT_TRUE(name->OwnsText());
    EXPECT_EQ(name->hash, 0u);
    EXPECT_TRUE(*name == Por::ItemName(text));  // names compare by text, never by hash
  }
}

TEST(PorObjectModel, WordsAndRecords) {
  EXPECT_EQ(kRegistryWord, u"Registry");
  EXPECT_EQ(kCurrentConfiguration, u"CurrentConfiguration");
  const std::vector<std::u16string> query = {kQueryAll,     kQueryListSeparator, kQueryOrderBy, kQueryDescending,
                                             kQueryGroupBy, kQueryNothing,       kQuerySelect,  kQueryDelete};
  // Spaces are part of the words: the separators and clauses bring their own, so they can be
  // joined directly to column names, while SELECT and DELETE have none. 1=2 is a condition that
  // holds for no row.
  EXPECT_EQ(query, (std::vector<std::u16string>{u"*", u", ", u" ORDER BY ", u" DESC ", u" GROUP BY ", u"1=2",
                                                u"SELECT", u"DELETE"}));
  EXPECT_EQ(kPlusOperator + u" " + kArrowOperator, u"+ ->");
  const std::vector<std::string> words = {
      kVectorWord,  kMapWord,          kMultimapWord, kSetWord,      kListWord,    kItemWord,        kAutoPtrWord,
      kRawPtrWord,  kSharedPtrWord,    kPtrValueWord, kPtrMarkWord,  kClassIdWord, kObjectWord,      kOptionalTypeWord,
      kIsNullWord,  kOptionalWord,     kIsInitWord,   kCheckedTypeWord, kValueWord};
  EXPECT_EQ(words, (std::vector<std::string>{"vector", "map", "multimap", "set", "list", "item", "auto_ptr", "raw_ptr",
                                             "shared_ptr", "ptr_value", "ptr_mark", "ClassID", "Object",
                                             "optional_type", "is_null", "optional", "is_init", "checked_type",
                                             "value"}));
  EXPECT_EQ(kClassIdDescriptor.name, "ClassID");
  EXPECT_EQ(kObjectDescriptor.name, "Object");
  EXPECT_EQ(kClassIdDescriptor.type, nullptr);
  EXPECT_EQ(kObjectDescriptor.value, nullptr);
  EXPECT_EQ(kNoDescriptor, nullptr);

  struct Counter final : Por::ItemProcessor<Por::View::Trait const> {
    // Answering false lets the walk go on, so count would reach the number of traits and not stop
    // at one.
    bool Process(const Por::View::Trait&) override {
      ++count;
      return false;
    }
    int count = 0;
  } counter;
  kNoTraits.ForEach(counter);
  EXPECT_EQ(counter.count, 0);
  // U+1F600 is two UTF-16 units, a surrogate pair, and must become the single four-byte sequence
  // F0 9F 98 80. Converting each half alone would give six bytes.
  EXPECT_EQ(WideTextToUtf8String(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  // A null pointer is accepted and reads as empty text.
  EXPECT_EQ(WideTextToUtf8String(nullptr), "");
}

}  // namespace
