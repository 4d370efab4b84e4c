// The registrations a program gets by linking the start-up objects without
// naming any of them, as the installer does.
#include "enterprise/serialize/type_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "enterprise/serialize/obscurer.h"

namespace {

// Reads the expected names, one a line, skipping blank lines. A file that cannot be opened gives
// an empty list, which the count in the first test catches.
std::vector<std::string> FixtureNames() {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/enterprise/serialize/tests/data/registered_types.txt");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

// Compares the linked registrations with the fixture by content and order, so adding, removing or
// reordering a registered type means changing the fixture and the count together.
TEST(TypeRegistry, EveryTypeOnceWithItsIsTrait) {
  const std::vector<std::string> expected = FixtureNames();
  ASSERT_EQ(expected.size(), 142u);
  const std::vector<std::string> registered = Serialization::GetRegisteredTypeNames();
  // The modules register in the order they are linked.
  EXPECT_EQ(registered, expected);
  // A set drops duplicates, so equal sizes mean that no name was registered twice.
  EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()).size(), registered.size());

  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    auto traits = Serialization::GetTypeMetaInfo(name);
    // ASSERT stops the test here, since the lines below dereference the pointer.
    ASSERT_NE(traits, nullptr);
    ASSERT_EQ(traits->size(), 1u);
    EXPECT_STREQ((*traits)[0].name, "Is");
    EXPECT_STREQ((*traits)[0].value_kind, "StringValue");
    EXPECT_EQ((*traits)[0].value, name);
  }
  EXPECT_EQ(Serialization::GetTypeMetaInfo("Connectivity::Nothing"), nullptr);
  // Lookup takes the full name only: without its namespace even a registered type is not found.
  EXPECT_EQ(Serialization::GetTypeMetaInfo("Logon"), nullptr);
}

TEST(TypeRegistry, OnlyTheLogonFieldsAreObscured) {
  for (const std::string& name : FixtureNames()) {
    if (name == "Connectivity::Logon") continue;
    EXPECT_EQ(Serialization::GetFieldMetaInfo(name), nullptr) << name;
  }
  const Serialization::FieldMetaInfo* fields = Serialization::GetFieldMetaInfo("Connectivity::Logon");
  ASSERT_NE(fields, nullptr);
  ASSERT_EQ(fields->size(), 2u);
  for (std::string field : {"User", "Password"}) {
    SCOPED_TRACE(field);
    // The key is looked up by its text, from a buffer of its own.
    auto entry = fields->find(field.c_str());
    ASSERT_NE(entry, fields->end());
    // For two char pointers EXPECT_NE compares addresses, so this shows that the match came from
    // the text and not from a shared literal.
    EXPECT_NE(entry->first, field.c_str());
    ASSERT_EQ(entry->second->size(), 1u);
    const Serialization::MetaInfoTrait& trait = (*entry->second)[0];
    EXPECT_STREQ(trait.name, "Obscured");
    EXPECT_STREQ(trait.value_kind, "NilValue");
    EXPECT_STREQ(trait.value, "");
  }
  // The comparison is case-sensitive, so "user" does not find "User".
  EXPECT_EQ(fields->find("user"), fields->end());
}

TEST(TypeRegistry, StartUpMadeTheObscurer) {
  const Serialization::Obscurer* obscurer = Serialization::GetProcessObscurer();
  ASSERT_NE(obscurer, nullptr);
  // Obscuring and unobscuring with the same object must give the text back.
  EXPECT_EQ(obscurer->Unobscure(obscurer->Obscure(u"secret")), u"secret");
}

}  // namespace
