/*
 * Exercises the registry tool functions on real keys obtained through the RegistryRoot fixture.
 * Paths with mixed and trailing separators go through CreateKeyRecursive, and HasKey then reopens
 * the result by its plain backslash form. The other tests check how a failure is wrapped with its
 * cause and that a value survives a write and a read through one open key.
 */
#include <gtest/gtest.h>

#include "core/common/registry/tests/registry_fixture.h"
#include "core/common/registry/tools/tools.h"

namespace {

using namespace RegistryTest;

// Deletes the handle before returning, so only the outcome of the open is reported; after a failed
// open the delete acts on the initial null.
bool HasKey(Common::RegKey* parent, const char16_t* path) {
  Common::RegKey* key = nullptr;
  Common::Error error = parent->OpenSubkey(path, &key);
  delete key;
  return !error.Failed();
}

TEST_F(RegistryRoot, CreateKeyRecursiveOpensOrCreatesEachLevel) {
  Key parent = Corvane(u"Tools");
  Key a = Sub(parent.get(), u"a", true);
  struct Case {
    const char16_t* path;
    const char16_t* expect;  // the key that must exist afterwards
  } cases[] = {
      {u"a\\b\\c", u"a\\b\\c"},
      {u"a/b2", u"a\\b2"},
      {u"a\\b3\\", u"a\\b3"},
      {u"a\\b4/\\//", u"a\\b4"},
      {u"x/y\\z", u"x\\y\\z"},
  };
  for (const Case& c : cases) {
    Common::RegKey* key = nullptr;
    Common::Error error = CreateKeyRecursive(&key, parent.get(), c.path);
    // Takes ownership before the checks, so the handle is released at the end of each pass.
    Key hold(key);
    EXPECT_FALSE(error.Failed()) << std::hex << error.Code();
    EXPECT_TRUE(HasKey(parent.get(), c.expect));
  }
  // Trailing separators made no key with an empty name below "b3".
  Key b3 = Sub(parent.get(), u"a\\b3", false);
  std::unique_ptr<Common::RegKey::KeyIterator> below(b3->GetKeyIterator());
  ASSERT_TRUE(below);
  EXPECT_FALSE(below->IsValid());
  // All three paths are empty once trailing separators are cut, so the call fails before it
  // touches the parent or the out pointer.
  for (const char16_t* bad : {u"", u"\\", u"/\\/"}) {
    Common::RegKey* key = nullptr;
    EXPECT_EQ(CreateKeyRecursive(&key, parent.get(), bad).Code(), Common::kRegInvalidSubkeyPath);
    EXPECT_EQ(key, nullptr);
  }
}

TEST_F(RegistryRoot, CreateRegistryKeyRecursiveWrapsTheFailure) {
  Key hklm = Open(Common::kHkeyLocalMachine);
  Common::RegKey* key = nullptr;
  // Keys of the fixed tree cannot be created.
  Common::Error error = CreateRegistryKeyRecursive(&key, hklm.get(), u"Software\\Other\\Deeper");
  ASSERT_EQ(error.Code(), Common::kRegSubkeyCreateFailed);
  EXPECT_EQ(std::u16string(error.Record()->WideParam("path")), u"Software\\Other\\Deeper");
  EXPECT_EQ(error.Record()->ParamNames(), "path,$module");
  // The cause hangs on the next record and keeps its own code, here that of the refused creation.
  ASSERT_NE(error.Record()->next, nullptr);
  EXPECT_EQ(error.Record()->next->code, Common::kRegNotSupported);
  EXPECT_EQ(key, nullptr);
}

TEST_F(RegistryRoot, ValueHelpersThroughAnOpenKey) {
  Key key = Corvane(u"Tools\\Values");
  ASSERT_FALSE(SetValueToKey(key.get(), u"n", Common::RegValueData(uint64_t{5})).Failed());
  Common::RegValueData data;
  // Written as "n" but read as "N": value names match without regard to case.
  ASSERT_FALSE(GetValueFromKey(key.get(), u"N", data).Failed());
  EXPECT_TRUE(data == Common::RegValueData(uint64_t{5}));
  EXPECT_EQ(GetValueFromKey(key.get(), u"missing", data).Code(), Common::kRegValueNotFound);
}

}  // namespace
