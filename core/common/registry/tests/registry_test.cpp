/*
 * Runs a registry that keeps each first-level key in a text file under a test root, and checks
 * both what its handles answer and what lands on disk. A typical test opens keys through the
 * fixture, changes them through key and value handles, and lets the handles go at the end of a
 * block. That release is what writes the file, so checks of the disk come after the block, and a
 * fresh open then reads the saved state instead of the loaded tree. Since a release has no return
 * value, a failed save is fetched separately through TakeRegistrySaveError. The later tests put
 * the same path under threads, rival writers, leftovers of broken saves and extreme nesting, and
 * the last one drives the in-memory element layer directly against a reference element.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/common/registry/tests/registry_fixture.h"
#include "core/file/unix/file_error.h"

namespace {

using namespace RegistryTest;
using Common::RegValueData;

// Pins the exact text of a saved file: value data in double quotes, numbers in decimal, one tab
// per level, and values ahead of sub-keys.
TEST_F(RegistryRoot, GoldenGlobalConfig) {
  // Build it the ordinary way.
  {
    Key global = Corvane(u"Global");
    Common::RegValue* value = nullptr;
    ASSERT_FALSE(global->CreateValue(u"language", &value).Failed());
    // Takes ownership of the raw pointer that CreateValue handed out, so the value is released
    // with the block even if a later assertion returns early.
    Value hold(value);
    ASSERT_FALSE(value->SetValue(RegValueData(std::u16string(u"en"))).Failed());
    Key sub = Sub(global.get(), u"Sub", true);
    Common::RegValue* count = nullptr;
    ASSERT_FALSE(sub->CreateValue(u"Count", &count).Failed());
    Value hold_count(count);
    ASSERT_FALSE(count->SetValue(RegValueData(uint32_t{3})).Failed());
  }
  // The block above has closed its handles by now, so the save has run. Reading the file while one
  // of them was still open would find nothing.
  EXPECT_EQ(ReadFile("etc/Corvane/Global.config"),
            RegistryFile({"<registry name=\"Global\">",
                          "\t<value name=\"language\" type=\"TString\">\"en\"</value>",
                          "\t<key name=\"Sub\">",
                          "\t\t<value name=\"Count\" type=\"Tdword\">\"3\"</value>",
                          "\t</key>",
                          "</registry>"}));
  struct stat st;
  ASSERT_EQ(stat(Path("etc/Corvane/Global.config").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must admit the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The save goes through a temporary file beside the target, and a completed save leaves none
  // behind.
  EXPECT_FALSE(Exists("etc/Corvane/Global.config.tmp"));
}

}  // namespace

namespace {

using namespace RegistryTest;
using Common::RegValueData;

// Opens the value if it exists, with its data kept, and makes it otherwise, so tests also use it
// to get a handle on a stored value. The check is an EXPECT because the ASSERT macros return
// without a value and cannot be used in a function that returns one.
Value Create(Common::RegKey* key, const char16_t* name) {
  Common::RegValue* value = nullptr;
  EXPECT_FALSE(key->CreateValue(name, &value).Failed());
  return Value(value);
}

// Looks a value up and reads it in one step. If the lookup fails, its error goes back to the
// caller and data is not written, which lets callers check for kRegValueNotFound directly.
Common::Error Read(Common::RegKey* key, const char16_t* name, RegValueData& data) {
  Common::RegValue* value = nullptr;
  COMMON_TRY(key->OpenValue(name, &value));
  Value hold(value);
  return value->GetValue(data);
}

// Writes one value per form, saves, reopens and compares. The value names double as case labels,
// so the names with spaces and hyphens pass through the file as well.
TEST_F(RegistryRoot, ValueTextFormsRoundTripThroughFiles) {
  using List = std::vector<std::u16string>;
  using Bytes = std::vector<uint8_t>;
  struct Case {
    const char16_t* name;
    RegValueData written;
    // What the reopened file gives back. It differs from written in two cases, where the list form
    // cannot hold the difference: {"a", ""} comes back as {"a"}, and an empty list comes back as a
    // list of one empty string.
    RegValueData read;
  } cases[] = {
      {u"empty string", std::u16string(), std::u16string()},
      {u"string with quotes", std::u16string(u"say \"hi\""), std::u16string(u"say \"hi\"")},
      {u"markup and non-ASCII", std::u16string(u"<a&b> \u00e4\u20ac\U0001F600"),
       std::u16string(u"<a&b> \u00e4\u20ac\U0001F600")},
      {u"white space kept", std::u16string(u"  two  spaces\tand tab  "), std::u16string(u"  two  spaces\tand tab  ")},
      {u"line ends kept", std::u16string(u"a\r\nb\n"), std::u16string(u"a\r\nb\n")},
      {u"list of two", List{u"a", u"b"}, List{u"a", u"b"}},
      {u"list with spaces", List{u" a ", u"  "}, List{u" a ", u"  "}},
      {u"list with empty middle", List{u"a", u"", u"c"}, List{u"a", u"", u"c"}},
      {u"list ending empty loses it", List{u"a", u""}, List{u"a"}},
      {u"empty list reads as one empty", List{}, List{u""}},
      {u"dword 0", uint32_t{0}, uint32_t{0}},
      {u"dword max", uint32_t{4294967295u}, uint32_t{4294967295u}},
      {u"qword max", uint64_t{18446744073709551615ull}, uint64_t{18446744073709551615ull}},
      {u"no bytes", Bytes{}, Bytes{}},
      {u"one byte", Bytes{0xFF}, Bytes{0xFF}},
      {u"two bytes", Bytes{0, 1}, Bytes{0, 1}},
      {u"three bytes", Bytes{0, 0x80, 0xFF}, Bytes{0, 0x80, 0xFF}},
  };
  {
    // The first path part, Forms, names the file, and Inner becomes a key inside it.
    Key key = Corvane(u"Forms\\Inner");
    for (const Case& c : cases) {
      Value value = Create(key.get(), c.name);
      ASSERT_FALSE(value->SetValue(c.written).Failed());
    }
  }
  // The save ran while the block's handles were released, where no call could return its error, so
  // it is picked up here before the results are trusted.
  ASSERT_FALSE(Common::TakeRegistrySaveError().Failed());
  // Both path parts are spelt in another case than at creation, yet the same file and key must be
  // found, even on a file system that tells the cases apart.
  Key key = Corvane(u"forms\\INNER", false);
  for (const Case& c : cases) {
    RegValueData data;
    ASSERT_FALSE(Read(key.get(), c.name, data).Failed());
    EXPECT_TRUE(data == c.read) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    // Equal variants already hold the same type. Comparing which() on its own shows in a failure
    // whether the type or the content went wrong.
    EXPECT_EQ(data.which(), c.read.which());
  }
  std::string file = ReadFile("etc/Corvane/Forms.config");
  EXPECT_NE(file.find("<value name=\"dword max\" type=\"Tdword\">\"4294967295\"</value>"), std::string::npos);
  EXPECT_NE(file.find("<value name=\"no bytes\" type=\"TBinaryValue\">\"\"</value>"), std::string::npos);
  // Bytes are stored as base64. 00 80 FF splits into the six-bit groups 0, 8, 3 and 63, which are
  // the letters A, I, D and the slash.
  EXPECT_NE(file.find("<value name=\"three bytes\" type=\"TBinaryValue\">\"AID/\"</value>"), std::string::npos);
}

// Reads text that the registry would not have written itself. One pair of outer quotes is taken
// off when both are there, so "x"y" in quotes gives x"y, while a"b stays whole. Numbers may have a
// leading space but no trailing one, and 4294967296, one more than 32 bits hold, fails as Tdword
// but reads as Tqword.
TEST_F(RegistryRoot, StoredTextDecoding) {
  WriteFile("etc/Corvane/Stored.config",
            RegistryFile({"<registry name=\"Stored\">",
                          "\t<value name=\"bare\" type=\"TString\">bare text</value>",
                          "\t<value name=\"one quote\" type=\"TString\">a\"b</value>",
                          "\t<value name=\"inner quote\" type=\"TString\">\"x\"y\"</value>",
                          "\t<value name=\"d42\" type=\"Tdword\">\"42\"</value>",
                          "\t<value name=\"d space 42\" type=\"Tdword\">\" 42\"</value>",
                          "\t<value name=\"d42 space\" type=\"Tdword\">\"42 \"</value>",
                          "\t<value name=\"d empty\" type=\"Tdword\">\"\"</value>",
                          "\t<value name=\"d x\" type=\"Tdword\">\"x\"</value>",
                          "\t<value name=\"d too big\" type=\"Tdword\">\"4294967296\"</value>",
                          "\t<value name=\"q big\" type=\"Tqword\">\"4294967296\"</value>",
                          "\t<value name=\"multi empty\" type=\"TMultiString\">\"\"</value>",
                          "\t<value name=\"bad base64\" type=\"TBinaryValue\">\"!!!!\"</value>",
                          "\t<value name=\"short base64\" type=\"TBinaryValue\">\"QQ\"</value>",
                          "\t<value name=\"unknown type\" type=\"Tfloat\">\"1.5\"</value>",
                          "\t<value name=\"no type\">\"1\"</value>",
                          "</registry>"}));
  // Taken before the key is first opened, so that a write at any later point of the test would
  // show.
  struct stat before;
  ASSERT_EQ(stat(Path("etc/Corvane/Stored.config").c_str(), &before), 0);
  struct Case {
    const char16_t* name;
    Common::ErrorCode code;
    // Compared when code is 0. For a failing case the loop compares with the preset text instead,
    // so the entry is left empty.
    RegValueData expected;
  } cases[] = {
      {u"bare", 0, std::u16string(u"bare text")},
      {u"one quote", 0, std::u16string(u"a\"b")},
      {u"inner quote", 0, std::u16string(u"x\"y")},
      {u"d42", 0, uint32_t{42}},
      {u"d space 42", 0, uint32_t{42}},
      {u"d42 space", Common::kRegValueReadFailed, {}},
      {u"d empty", Common::kRegValueReadFailed, {}},
      {u"d x", Common::kRegValueReadFailed, {}},
      {u"d too big", Common::kRegValueReadFailed, {}},
      {u"q big", 0, uint64_t{4294967296ull}},
      {u"multi empty", 0, std::vector<std::u16string>{u""}},
      {u"bad base64", Common::kRegValueReadFailed, {}},
      {u"short base64", Common::kRegValueReadFailed, {}},
      {u"unknown type", Common::kRegInvalidType, {}},
      {u"no type", Common::kRegInvalidType, {}},
  };
  Key key = Corvane(u"Stored", false);
  for (const Case& c : cases) {
    // The preset content shows whether a failed read writes to its output: after an error it must
    // still be there.
    RegValueData data(std::u16string(u"untouched"));
    Common::Error error = Read(key.get(), c.name, data);
    std::string label(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(error.Code(), c.code) << label;
    if (c.code == 0)
      EXPECT_TRUE(data == c.expected) << label;
    else
      EXPECT_TRUE(data == RegValueData(std::u16string(u"untouched"))) << label;
  }
  // CreateValue on an existing value opens it as it is.
  {
    // The stored name is "d42", so this finds the existing value across case. Had a new one been
    // made, it would not read back as 42.
    Value existing = Create(key.get(), u"D42");
    RegValueData data;
    ASSERT_FALSE(existing->GetValue(data).Failed());
    EXPECT_TRUE(data == RegValueData(uint32_t{42}));
  }
  // Releases the last handle of this tree, the moment at which a changed tree would be saved, so
  // the second stat has to come after it.
  key.reset();
  // Reading never rewrites the file.
  struct stat after;
  ASSERT_EQ(stat(Path("etc/Corvane/Stored.config").c_str(), &after), 0);
  // A save puts a new file in place of the old one, so an unchanged inode together with an
  // unchanged modification time means that nothing was written.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

// The levels above the mounts are fixed: they can be opened and listed, but nothing can be added
// to or removed from them. Below a mount the disk decides, and a mount's directory comes into
// being when the mount is opened.
TEST_F(RegistryRoot, MountTreeRefusalsAndUnknownRoots) {
  Key hklm = Open(Common::kHkeyLocalMachine);
  Key software = Sub(hklm.get(), u"Software", false);
  Key mount = Sub(hklm.get(), u"Software\\Corvane", false);
  // One pair of output pointers serves the failing calls that follow. Both must still be null
  // afterwards, which shows that a refused call hands out no object the caller would have to free.
  Common::RegKey* key = nullptr;
  Common::RegValue* value = nullptr;
  EXPECT_EQ(hklm->CreateSubkey(u"Other", &key).Code(), Common::kRegNotSupported);
  EXPECT_EQ(software->CreateValue(u"v", &value).Code(), Common::kRegNotSupported);
  EXPECT_EQ(mount->CreateValue(u"v", &value).Code(), Common::kRegNotSupported);
  EXPECT_EQ(hklm->DeleteSubkey(u"Software").Code(), Common::kRegNotSupported);
  // Opening an unknown name in the fixed tree is a plain not-found, while creating one there, as
  // in the first check, is not supported.
  EXPECT_EQ(hklm->OpenSubkey(u"Nothing", &key).Code(), Common::kRegSubkeyNotFound);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(value, nullptr);
  // The policies mount makes its directory when it is reached.
  Key policies = Sub(hklm.get(), u"Software\\Policies\\Corvane", false);
  EXPECT_TRUE(std::filesystem::is_directory(Path("etc/Corvane/Policies")));

  // Root numbers that the registry does not know are refused when the root is opened, with
  // kRegBadInitializer.
  Open(0x80000004u, Common::kRegBadInitializer);
  Open(0x7FFFFFFFu, Common::kRegBadInitializer);
  Key classes = Open(Common::kHkeyClassesRoot);
  EXPECT_TRUE(std::filesystem::is_directory(Path("etc/Corvane/ClassesRoot")));
  Key users = Open(Common::kHkeyUsers);
  EXPECT_TRUE(std::filesystem::is_directory(Path("etc/Corvane/Users")));
  // Unlike the two roots above, which live in directories of the machine-wide mount, this one
  // lives in a directory under the user's home.
  Key user = Open(Common::kHkeyCurrentUser);
  EXPECT_TRUE(std::filesystem::is_directory(Path("home/u/.Corvane")));
  {
    // The block releases global and its value so that the file is on disk for the checks below.
    // The user root itself stays open.
    Key global = Sub(user.get(), u"Global", true);
    Value v = Create(global.get(), u"x");
  }
  EXPECT_TRUE(Exists("home/u/.Corvane/.hkcu_Global.config"));
  // Listing the user mount strips the prefix and suffix again.
  std::unique_ptr<Common::RegKey::KeyIterator> it(user->GetKeyIterator());
  ASSERT_TRUE(it && it->IsValid());
  Key listed(it->Get());
  std::u16string name;
  ASSERT_FALSE(listed->GetName(name).Failed());
  EXPECT_EQ(name, u"Global");
}

// Names match without regard to case, for non-ASCII letters too, but what is reported back is the
// spelling used at creation.
TEST_F(RegistryRoot, NamesCompareWithoutCaseButKeepTheirSpelling) {
  {
    Key key = Corvane(u"Names");
    Value a = Create(key.get(), u"\u00c4rger");
    ASSERT_FALSE(a->SetValue(RegValueData(std::u16string(u"value"))).Failed());
    Value same_name = Create(key.get(), u"x");
    ASSERT_FALSE(same_name->SetValue(RegValueData(uint32_t{7})).Failed());
    // The key already has a value named "x". Values and sub-keys have separate names, so neither
    // hides the other, before the save or after it.
    Key sub = Sub(key.get(), u"x", true);
    Value slash = Create(key.get(), u"a\\b");
    Value idot = Create(key.get(), u"file");
  }
  Key hklm = Open(Common::kHkeyLocalMachine);
  Key key = Sub(hklm.get(), u"SOFTWARE\\corvane\\NAMES", false);
  std::u16string name;
  ASSERT_FALSE(key->GetName(name).Failed());
  // The key was opened as NAMES. GetName gives the stored spelling, not the one in the path.
  EXPECT_EQ(name, u"Names");
  RegValueData data;
  EXPECT_FALSE(Read(key.get(), u"\u00e4RGER", data).Failed());
  EXPECT_FALSE(Read(key.get(), u"x", data).Failed());
  EXPECT_TRUE(data == RegValueData(uint32_t{7}));
  Key sub = Sub(key.get(), u"X", false);
  // Fixed case rules: "FILE" matches "file" whatever the user's locale says
  // about dotted and dotless i.
  EXPECT_FALSE(Read(key.get(), u"FILE", data).Failed());
  // A value whose name holds a backslash is reached only by listing.
  EXPECT_EQ(Read(key.get(), u"a\\b", data).Code(), Common::kRegValueNotFound);
  EXPECT_EQ(key->DeleteValue(u"a\\b").Code(), Common::kRegValueNotFound);
  std::vector<std::u16string> values;
  std::unique_ptr<Common::RegKey::ValueIterator> it(key->GetValueIterator());
  for (; it && it->IsValid(); it->Next()) {
    Value v(it->Get());
    ASSERT_TRUE(v);
    ASSERT_FALSE(v->GetName(name).Failed());
    values.push_back(name);
  }
  // Saved order: values by name in code-unit order.
  EXPECT_EQ(values, (std::vector<std::u16string>{u"a\\b", u"file", u"x", u"\u00c4rger"}));
}

// A not-found error names what was asked for, so that a report can tell which lookup failed.
TEST_F(RegistryRoot, NotFoundErrorsCarryTheirParameter) {
  Key key = Corvane(u"Params");
  Common::RegKey* sub = nullptr;
  Common::Error error = key->OpenSubkey(u"No\\Such", &sub);
  ASSERT_EQ(error.Code(), Common::kRegSubkeyNotFound);
  // The parameter holds the whole path as the caller gave it, not just the first part that was
  // missing.
  EXPECT_EQ(std::u16string(error.Record()->WideParam("Key")), u"No\\Such");
  EXPECT_EQ(error.Record()->ParamNames(), "Key,$module");
  EXPECT_EQ(error.Record()->tag_low, 0x4E2A5D59u + 1280);
  EXPECT_EQ(error.Record()->tag_high, 0x0EA2A924u);
  EXPECT_EQ(error.Record()->Text(), u"The subkey cannot be found.");
  Common::RegValue* value = nullptr;
  error = key->OpenValue(u"missing", &value);
  ASSERT_EQ(error.Code(), Common::kRegValueNotFound);
  EXPECT_EQ(std::u16string(error.Record()->WideParam("Value")), u"missing");
  // The error for a missing value says nothing about its key: asking for a parameter that is not
  // in the record gives null.
  EXPECT_EQ(error.Record()->WideParam("Key"), nullptr);
}

// Handles into a deleted subtree stay usable as objects but no longer reach any data. Reads and
// writes through them fail, creation reports a deleted item and lookups find nothing, while the
// name can still be asked for.
TEST_F(RegistryRoot, SubtreeDeletionWithOpenHandles) {
  Key top = Corvane(u"Tree");
  // Creates both levels in one call but returns the handle of Deeper. Deleting Doomed below
  // therefore hits this handle as a descendant, not as the deleted key itself.
  Key doomed = Sub(top.get(), u"Doomed\\Deeper", true);
  Value inside = Create(doomed.get(), u"v");
  ASSERT_FALSE(inside->SetValue(RegValueData(std::u16string(u"x"))).Failed());
  Key keep = Sub(top.get(), u"Keep", true);
  Value kept = Create(keep.get(), u"k");

  ASSERT_FALSE(top->DeleteSubkeyTree(u"doomed").Failed());
  RegValueData data;
  Common::RegKey* key = nullptr;
  Common::RegValue* value = nullptr;
  EXPECT_EQ(inside->GetValue(data).Code(), Common::kRegValueReadFailed);
  EXPECT_EQ(inside->SetValue(data).Code(), Common::kRegValueReadFailed);
  std::u16string name;
  EXPECT_FALSE(inside->GetName(name).Failed());
  EXPECT_EQ(name, u"v");
  EXPECT_EQ(doomed->CreateValue(u"w", &value).Code(), Common::kRegDeletedItem);
  EXPECT_EQ(doomed->CreateSubkey(u"w", &key).Code(), Common::kRegDeletedItem);
  EXPECT_EQ(doomed->OpenValue(u"v", &value).Code(), Common::kRegValueNotFound);
  // A deleted key gives no iterator at all. An existing key without values gives one that is
  // invalid from the start, so callers have to test for both.
  EXPECT_EQ(doomed->GetValueIterator(), nullptr);
  EXPECT_EQ(top->OpenSubkey(u"Doomed", &key).Code(), Common::kRegSubkeyNotFound);
  // The sibling subtree must come through the deletion unharmed, along with the handle into it.
  EXPECT_FALSE(kept->GetValue(data).Failed());
  // The key can be made again, independent of the old handles.
  Key again = Sub(top.get(), u"Doomed", true);
  // The new key has the old name, but the old value handle must not attach itself to it.
  EXPECT_EQ(inside->GetValue(data).Code(), Common::kRegValueReadFailed);
  // The file is written when the last handle on the tree goes, so each one is released by hand
  // before the file is read. The stale handles go too, and must not bring their deleted content
  // back.
  inside.reset();
  doomed.reset();
  again.reset();
  keep.reset();
  kept.reset();
  top.reset();
  std::string file = ReadFile("etc/Corvane/Tree.config");
  // Doomed is the newly made, empty key, with neither Deeper nor v. The value k was created but
  // never set, so it has the string type and no text, not even quotes.
  EXPECT_EQ(file, RegistryFile({"<registry name=\"Tree\">", "\t<key name=\"Doomed\" />",
                                "\t<key name=\"Keep\">",
                                "\t\t<value name=\"k\" type=\"TString\" />", "\t</key>",
                                "</registry>"}));
}

// Deleting a first-level key deletes its file at once, without waiting for any handle to go.
TEST_F(RegistryRoot, DeletingAFirstLevelKeyRemovesItsFileForGood) {
  { Key k = Corvane(u"Gone"); Value v = Create(k.get(), u"v"); }
  ASSERT_TRUE(Exists("etc/Corvane/Gone.config"));
  Key hklm = Open(Common::kHkeyLocalMachine);
  Key mount = Sub(hklm.get(), u"Software\\Corvane", false);
  Key held = Sub(mount.get(), u"Gone", false);
  // Leaves an unsaved change in the tree of the key about to be deleted. Without it the releases
  // below would have nothing to write and would prove nothing.
  Value v = Create(held.get(), u"changed");
  ASSERT_FALSE(mount->DeleteSubkey(u"GONE").Failed());
  EXPECT_FALSE(Exists("etc/Corvane/Gone.config"));
  RegValueData data;
  EXPECT_EQ(v->GetValue(data).Code(), Common::kRegValueReadFailed);
  // These releases would normally save the change made above. Since the key is deleted, they must
  // not make its file again.
  v.reset();
  held.reset();
  EXPECT_FALSE(Exists("etc/Corvane/Gone.config"));
  // A directory entry is listed as a key but cannot be removed as a file.
  std::filesystem::create_directories(Path("etc/Corvane/Subdir"));
  Common::Error error = mount->DeleteSubkey(u"Subdir");
  // The directory object's own error, with the entry's path.
  EXPECT_EQ(error.Code(), FileCodeForErrno(EISDIR, kFileDeleteError));
  ASSERT_NE(error.Record()->AnsiParam("path"), nullptr);
  EXPECT_EQ(std::string(error.Record()->AnsiParam("path")), Path("etc/Corvane/Subdir"));
  EXPECT_TRUE(std::filesystem::is_directory(Path("etc/Corvane/Subdir")));
}

// A mount is listed from its directory, whatever the entries are: a proper file, a directory and a
// file without the suffix.
TEST_F(RegistryRoot, ListingAMountShowsEveryEntry) {
  WriteFile("etc/Corvane/Global.config", RegistryFile({"<registry name=\"Global\" />"}));
  std::filesystem::create_directories(Path("etc/Corvane/Users"));
  WriteFile("etc/Corvane/README", "not a registry file");
  Key hklm = Open(Common::kHkeyLocalMachine);
  Key mount = Sub(hklm.get(), u"Software\\Corvane", false);
  std::vector<std::u16string> names;
  std::unique_ptr<Common::RegKey::KeyIterator> it(mount->GetKeyIterator());
  for (; it && it->IsValid(); it->Next()) {
    Key k(it->Get());
    // Get gives null for an entry it cannot open, and the loop must go on past it, since entries
    // after it may still be good.
    if (!k) continue;
    std::u16string name;
    ASSERT_FALSE(k->GetName(name).Failed());
    names.push_back(name);
  }
  // The entries come in no order that the test may rely on, so they are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  // "Users" is a directory: an empty key. README does not parse: an entry
  // that cannot be opened, which the iterator skips.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Global", u"Users"}));
  // Trying to open an entry that is no registry file must not write to it.
  EXPECT_EQ(ReadFile("etc/Corvane/README"), "not a registry file");
}

// A file that cannot be read or parsed is never treated as an absent key, since creating the key
// would then overwrite content that someone may want to rescue.
TEST_F(RegistryRoot, UnparsableFileIsReportedAndLeftAlone) {
  const std::string garbage = "this is <not xml";
  WriteFile("etc/Corvane/Broken.config", garbage);
  Key hklm = Open(Common::kHkeyLocalMachine);
  Key mount = Sub(hklm.get(), u"Software\\Corvane", false);
  Common::RegKey* key = nullptr;
  Common::Error error = mount->OpenSubkey(u"Broken", &key);
  EXPECT_EQ(error.Code(), Common::kRegFileUnreadable);
  // Creation also has to load what is there, so it fails just as opening does instead of starting
  // with an empty key.
  EXPECT_EQ(mount->CreateSubkey(u"Broken", &key).Code(), Common::kRegFileUnreadable);
  EXPECT_EQ(key, nullptr);
  // A file that cannot even be opened is a read error, with its path.
  ASSERT_EQ(symlink("Loop.config", Path("etc/Corvane/Loop.config").c_str()), 0);
  error = mount->OpenSubkey(u"Loop", &key);
  ASSERT_EQ(error.Code(), Common::kRegFileUnreadable);
  EXPECT_EQ(error.Record()->Text(), u"The registry file cannot be read.");
  EXPECT_EQ(std::u16string(error.Record()->WideParam("path")),
            std::u16string(root_.begin(), root_.end()) + u"/etc/Corvane/Loop.config");
  // Nor does a FIFO hang the load.
  ASSERT_EQ(mkfifo(Path("etc/Corvane/Pipe.config").c_str(), 0600), 0);
  EXPECT_EQ(mount->OpenSubkey(u"Pipe", &key).Code(), Common::kRegFileUnreadable);
  // Releases the handles first, so that a write made on release would show in the comparison
  // below.
  mount.reset();
  hklm.reset();
  EXPECT_EQ(ReadFile("etc/Corvane/Broken.config"), garbage);
}

// A save keeps what the registry understands, values and keys with their names, types and text,
// and writes it sorted. The note element and the extra attribute are gone afterwards.
TEST_F(RegistryRoot, SaveWritesValuesThenKeysSortedAndDropsForeignContent) {
  WriteFile("etc/Corvane/Order.config",
            RegistryFile({"<registry name=\"Order\">", "\t<value name=\"b\" type=\"TString\">\"1\"</value>",
                          "\t<key name=\"a\" extra=\"dropped\" />",
                          "\t<note name=\"n\">text</note>",
                          "\t<value name=\"B\" type=\"TString\">\"2\"</value>",
                          "\t<value name=\"a\" type=\"TString\">\"3\"</value>", "</registry>"}));
  {
    Key key = Corvane(u"Order", false);
    Common::RegKey* note = nullptr;
    // While loaded, an unknown element is listed as a key.
    ASSERT_FALSE(key->OpenSubkey(u"n", &note).Failed());
    delete note;
    // Two values match this name without regard to case, and the lookup takes the first in the
    // file, "b". Setting it to the text it already has still counts as a change, and that is what
    // brings about the save.
    Value touched = Create(key.get(), u"b");
    ASSERT_FALSE(touched->SetValue(RegValueData(std::u16string(u"1"))).Failed());
  }
  // Sorted by code unit, B (0x42) comes before a (0x61) and b (0x62). The two spellings remain
  // separate values, and "B" keeps its own text.
  EXPECT_EQ(ReadFile("etc/Corvane/Order.config"),
            RegistryFile({"<registry name=\"Order\">", "\t<value name=\"B\" type=\"TString\">\"2\"</value>",
                          "\t<value name=\"a\" type=\"TString\">\"3\"</value>",
                          "\t<value name=\"b\" type=\"TString\">\"1\"</value>", "\t<key name=\"a\" />",
                          "</registry>"}));
}

// Two trees loaded from the same file are changed independently and saved in turn. The second save
// applies its own changes to what the first one left on disk, instead of writing its whole tree
// over it.
TEST_F(RegistryRoot, TwoWritersMerge) {
  { Key k = Corvane(u"Merge\\k"); Value x = Create(k.get(), u"x"); Value z = Create(k.get(), u"z");
    Value keep = Create(k.get(), u"keep");
    ASSERT_FALSE(keep->SetValue(RegValueData(std::u16string(u"old"))).Failed()); }
  // Each of these calls loads a tree of its own, so neither handle sees the other's changes until
  // they are on disk.
  Key a = Corvane(u"Merge\\k", false);
  Key b = Corvane(u"Merge\\k", false);
  {
    // A value handle keeps its tree open as well. The block lets the value handles go first, so
    // that the two resets below are what set off the saves, in a chosen order.
    Value ax = Create(a.get(), u"x");
    ASSERT_FALSE(ax->SetValue(RegValueData(std::u16string(u"from A"))).Failed());
    ASSERT_FALSE(a->DeleteValue(u"z").Failed());
    Value by = Create(b.get(), u"y");
    ASSERT_FALSE(by->SetValue(RegValueData(std::u16string(u"from B"))).Failed());
    Value bz = Create(b.get(), u"z");
    ASSERT_FALSE(bz->SetValue(RegValueData(std::u16string(u"B changed z"))).Failed());
    Value bkeep = Create(b.get(), u"keep");
    ASSERT_FALSE(bkeep->SetValue(RegValueData(std::u16string(u"B's"))).Failed());
  }
  b.reset();  // B saves first
  a.reset();  // A merges against B's file
  ASSERT_FALSE(Common::TakeRegistrySaveError().Failed());
  Key k = Corvane(u"Merge\\k", false);
  RegValueData data;
  ASSERT_FALSE(Read(k.get(), u"x", data).Failed());
  EXPECT_TRUE(data == RegValueData(std::u16string(u"from A")));
  ASSERT_FALSE(Read(k.get(), u"y", data).Failed());
  EXPECT_TRUE(data == RegValueData(std::u16string(u"from B")));
  // A never touched "keep", so its older loaded copy must not overwrite what B stored.
  ASSERT_FALSE(Read(k.get(), u"keep", data).Failed());
  EXPECT_TRUE(data == RegValueData(std::u16string(u"B's")));
  // Both changed z: B gave it new text and A deleted it. A saves last, so its deletion stands.
  EXPECT_EQ(Read(k.get(), u"z", data).Code(), Common::kRegValueNotFound);
}

// The first tree changes a value inside a key that a second tree then deletes on disk. The later
// save of the first tree must drop its change and not bring the key back.
TEST_F(RegistryRoot, KeyDeletedByAnotherWriterStaysDeleted) {
  { Key k = Corvane(u"Del\\k"); Value v = Create(k.get(), u"v"); }
  Key a = Corvane(u"Del\\k", false);
  Value av = Create(a.get(), u"v");
  ASSERT_FALSE(av->SetValue(RegValueData(std::u16string(u"A"))).Failed());
  {
    // This tree is opened, changed and saved within the block, while the first tree is still open
    // with its change unsaved.
    Key b = Corvane(u"Del");
    ASSERT_FALSE(b->DeleteSubkey(u"k").Failed());
  }
  // The value handle goes first and the key handle last, so the save against the changed file
  // happens at the second of these releases.
  av.reset();
  a.reset();
  Key del = Corvane(u"Del", false);
  Common::RegKey* key = nullptr;
  EXPECT_EQ(del->OpenSubkey(u"k", &key).Code(), Common::kRegSubkeyNotFound);
}

// A file of zero bytes is no parse error but a key without content. Opening and closing it writes
// nothing, so it stays at zero bytes until there is a real change.
TEST_F(RegistryRoot, EmptyFileReadsAsAnEmptyKeyAndStaysUntouched) {
  WriteFile("etc/Corvane/Empty.config", "");
  {
    Key key = Corvane(u"Empty", false);
    std::unique_ptr<Common::RegKey::ValueIterator> it(key->GetValueIterator());
    ASSERT_TRUE(it);
    EXPECT_FALSE(it->IsValid());
  }
  EXPECT_EQ(ReadFile("etc/Corvane/Empty.config"), "");
  {
    Key key = Corvane(u"Empty", false);
    // Creating a value is a change in itself, even though no data is ever set, so this time the
    // file is written.
    Value v = Create(key.get(), u"now");
  }
  EXPECT_NE(ReadFile("etc/Corvane/Empty.config").find("<value name=\"now\""), std::string::npos);
}

// A new key that never gets any content still leaves a file, so that it exists for the next open.
TEST_F(RegistryRoot, EmptyNewKeyWritesJustTheRoot) {
  {
    Key k = Corvane(u"Fresh");
    EXPECT_FALSE(Exists("etc/Corvane/Fresh.config"));  // not before the last handle goes
  }
  std::string file = ReadFile("etc/Corvane/Fresh.config");
  // Searching backwards from position 0 can match at the start alone, so this is a starts-with
  // test. Just the first 66 characters of the built text are compared, which leaves the way the
  // root element is closed open.
  EXPECT_EQ(file.rfind(RegistryFile({"<registry name=\"Fresh\""}).substr(0, 66), 0), 0u) << file;
  EXPECT_EQ(file.find("<value"), std::string::npos);
  EXPECT_EQ(file.find("<key"), std::string::npos);
  // Opened without permission to create, so this succeeds only because the empty key was saved.
  Key again = Corvane(u"Fresh", false);
}

}  // namespace

namespace {

using namespace RegistryTest;

// A file may hold names that differ by case alone, which the registry itself would not create.
// Lookup and deletion take the first match in file order, and once it is gone the next one comes
// into view.
TEST_F(RegistryRoot, LookupFindsTheFirstOfTwoSpellingsThenTheNext) {
  WriteFile("etc/Corvane/Dup.config",
            RegistryFile({"<registry name=\"Dup\">", "\t<value name=\"dup\" type=\"TString\">\"first\"</value>",
                          "\t<value name=\"DUP\" type=\"TString\">\"second\"</value>", "</registry>"}));
  Key key = Corvane(u"Dup", false);
  auto read = [&](const char16_t* name) {
    Common::RegValue* value = nullptr;
    Common::RegValueData data;
    if (key->OpenValue(name, &value).Failed()) return std::u16string(u"<none>");
    Value hold(value);
    EXPECT_FALSE(value->GetValue(data).Failed());
    return boost::get<std::u16string>(data);
  };
  EXPECT_EQ(read(u"Dup"), u"first");
  ASSERT_FALSE(key->DeleteValue(u"dUp").Failed());
  EXPECT_EQ(read(u"dup"), u"second");
  ASSERT_FALSE(key->DeleteValue(u"dup").Failed());
  EXPECT_EQ(read(u"dup"), u"<none>");
  Common::RegValue* created = nullptr;
  ASSERT_FALSE(key->CreateValue(u"Dup", &created).Failed());
  delete created;
  // The newly created value is an empty string and has taken over nothing from the two deleted
  // ones.
  EXPECT_EQ(read(u"DUP"), u"");
}

}  // namespace

namespace {

using namespace RegistryTest;

// Trees of one process share nothing but the files: threads that each use
// a tree of their own still lose no update.
TEST_F(RegistryRoot, ThreadsWithTreesOfTheirOwnMergeTheirSaves) {
  // Four threads with twenty rounds of five values each make 400 distinct names. Each round is a
  // full open, change and save, so a save that overwrote another thread's work would lower the
  // final count.
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  constexpr int kPerRound = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        {
          Common::RegKey* hklm = nullptr;
          if (Common::Registry::DoCreateRegistry(&hklm, Common::kHkeyLocalMachine, root_,
                                                 Common::Registry::StandardTreeWithUser(u"/home/u/.Corvane"))
                  .Failed()) {
            ++failures;
            return;
          }
          Key top(hklm);
          Common::RegKey* raw = nullptr;
          if (top->CreateSubkey(u"Software\\Corvane\\Threads\\Shared", &raw).Failed()) {
            ++failures;
            return;
          }
          Key key(raw);
          // Lets go of the root handle, so that key is the last one and its release at the end of
          // the block runs the save.
          top.reset();
          for (int i = 0; i < kPerRound; ++i) {
            // The number runs on across rounds: round 3 with i = 2 gives 17. No name is used
            // twice, so the final count needs no allowance for duplicates.
            std::string name = std::string("t").append(std::to_string(t)).append("_").append(std::to_string(round * kPerRound + i));
            Common::RegValue* value = nullptr;
            if (key->CreateValue(std::u16string(name.begin(), name.end()).c_str(), &value).Failed()) ++failures;
            delete value;
          }
        }
        // The save has just run at the end of the block above, and its failure would otherwise
        // pass unnoticed.
        if (Common::TakeRegistrySaveError().Failed()) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  Key key = Corvane(u"Threads\\Shared", false);
  size_t count = 0;
  std::unique_ptr<Common::RegKey::ValueIterator> it(key->GetValueIterator());
  for (; it && it->IsValid(); it->Next()) ++count;
  EXPECT_EQ(count, static_cast<size_t>(kThreads * kRounds * kPerRound));
}

}  // namespace

namespace {

using namespace RegistryTest;

// Handles opened under the same parent work on one node in memory, so what one creates the other
// sees at once, before anything is saved.
TEST_F(RegistryRoot, TwoHandlesOnOneKeyShareItsEntries) {
  Key parent = Corvane(u"Shared");
  Key one = Sub(parent.get(), u"Key", true);
  Key two = Sub(parent.get(), u"KEY", false);
  { Value created = Create(one.get(), u"seen"); }
  Common::RegValue* value = nullptr;
  EXPECT_FALSE(two->OpenValue(u"SEEN", &value).Failed());
  delete value;
  // Another tree sees only the disk, where nothing is yet.
  Key hklm = Open(Common::kHkeyLocalMachine);
  // The first tree is still open and unsaved, so its key has no file yet and a separately opened
  // root cannot find it.
  Common::RegKey* other = nullptr;
  EXPECT_EQ(hklm->OpenSubkey(u"Software\\Corvane\\Shared", &other).Code(), Common::kRegSubkeyNotFound);
}

}  // namespace

namespace {

using namespace RegistryTest;

// One tree shared by threads: each node's lock orders the changes.
TEST_F(RegistryRoot, ThreadsSharingOneTree) {
  constexpr int kThreads = 4;
  constexpr int kValues = 200;
  {
    // The threads use this one handle by reference, so they have to be joined before the block
    // ends and releases it. That release writes the file once, with the work of all four threads
    // in it.
    Key key = Corvane(u"SharedTree\\Key");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kValues; ++i) {
          std::string name = std::string("t").append(std::to_string(t)).append("_").append(std::to_string(i));
          Common::RegValue* value = nullptr;
          if (key->CreateValue(std::u16string(name.begin(), name.end()).c_str(), &value).Failed()) {
            ++failures;
            continue;
          }
          if (value->SetValue(Common::RegValueData(uint32_t(i))).Failed()) ++failures;
          Common::RegValueData back;
          // The name is this thread's own, so whatever the others do meanwhile, the number just
          // written has to come back.
          if (value->GetValue(back).Failed() || !(back == Common::RegValueData(uint32_t(i)))) ++failures;
          delete value;
          // Sub-keys come and go beside the values.
          Common::RegKey* sub = nullptr;
          // Adds the thread's number to the character 0, giving sub0 to sub3. This works for up to
          // ten threads.
          std::u16string sub_name = u"sub" + std::u16string(1, u'0' + t);
          if (key->CreateSubkey(sub_name.c_str(), &sub).Failed()) ++failures;
          delete sub;
          // Deletes the thread's own sub-key at i = 9, 19 and so on up to 199. The next round
          // creates it again, so creation and removal keep running beside the other threads' value
          // changes.
          if (i % 10 == 9 && key->DeleteSubkey(sub_name.c_str()).Failed()) ++failures;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
  }
  // A newly loaded tree, so the count covers what reached the file and not just what was in
  // memory.
  Key key = Corvane(u"SharedTree\\Key", false);
  size_t count = 0;
  std::unique_ptr<Common::RegKey::ValueIterator> it(key->GetValueIterator());
  for (; it && it->IsValid(); it->Next()) ++count;
  EXPECT_EQ(count, static_cast<size_t>(kThreads * kValues));
}

}  // namespace

namespace {

using namespace RegistryTest;

// Collects names in the order the iterator gives them. An entry that cannot be opened is listed as
// "<null>" instead of being skipped, so that it shows up in a comparison.
std::vector<std::u16string> KeyNames(Common::RegKey* key) {
  std::vector<std::u16string> names;
  std::unique_ptr<Common::RegKey::KeyIterator> it(key->GetKeyIterator());
  for (; it && it->IsValid(); it->Next()) {
    Key sub(it->Get());
    std::u16string name = u"<null>";
    if (sub) {
      EXPECT_FALSE(sub->GetName(name).Failed());
    }
    names.push_back(name);
  }
  return names;
}

// Keys and values lie mixed in one element. The key iterator passes over the values and the value
// iterator over the keys, both in file order.
TEST_F(RegistryRoot, IteratorsSkipTheOtherSortAndForeignElementsAreKeys) {
  WriteFile("etc/Corvane/Iter.config",
            RegistryFile({"<registry name=\"Iter\">", "\t<value name=\"v1\" type=\"TString\">\"1\"</value>",
                          "\t<key name=\"k1\">", "\t\t<foo name=\"inner\" />", "\t\t<foo />", "\t</key>",
                          "\t<value name=\"v2\" type=\"TString\">\"2\"</value>", "\t<key name=\"k2\" />",
                          "\t<value name=\"v3\" type=\"TString\">\"3\"</value>", "</registry>"}));
  Key key = Corvane(u"Iter", false);
  // Storage order, values between the subkeys skipped.
  EXPECT_EQ(KeyNames(key.get()), (std::vector<std::u16string>{u"k1", u"k2"}));
  std::vector<std::u16string> values;
  std::unique_ptr<Common::RegKey::ValueIterator> it(key->GetValueIterator());
  for (; it && it->IsValid(); it->Next()) {
    Value v(it->Get());
    std::u16string name;
    ASSERT_TRUE(v && !v->GetName(name).Failed());
    values.push_back(name);
  }
  EXPECT_EQ(values, (std::vector<std::u16string>{u"v1", u"v2", u"v3"}));
  // Elements of another name are subkeys, named by their "name" attribute.
  Key k1 = Sub(key.get(), u"k1", false);
  // The second foo element has no name attribute. It is still listed, under an empty name.
  EXPECT_EQ(KeyNames(k1.get()), (std::vector<std::u16string>{u"inner", u""}));
  std::unique_ptr<Common::RegKey::ValueIterator> none(k1->GetValueIterator());
  // For an existing key without values the iterator is there but invalid, unlike the null that a
  // deleted key gives.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->IsValid());
  // An iterator past its end opens nothing, in a file, a mount and the fixed tree.
  EXPECT_EQ(none->Get(), nullptr);
  Key hklm = Open(Common::kHkeyLocalMachine);
  Key mount = Sub(hklm.get(), u"Software\\Corvane", false);
  // The three parents are a key inside a file, a mount directory and the fixed tree above the
  // mounts.
  for (Common::RegKey* parent : {k1.get(), mount.get(), hklm.get()}) {
    std::unique_ptr<Common::RegKey::KeyIterator> keys(parent->GetKeyIterator());
    ASSERT_TRUE(keys);
    while (keys->IsValid()) keys->Next();
    EXPECT_EQ(keys->Get(), nullptr);
  }
}

TEST_F(RegistryRoot, EmptyPathComponentsMakeKeysWithEmptyNames) {
  {
    Key top = Corvane(u"Empty\\Parts");
    // Two backslashes in a row enclose an empty part, so the path has three levels: a, a key with
    // an empty name, and b.
    Key deep = Sub(top.get(), u"a\\\\b", true);
    // A single backslash at the end adds no level. The checks below find that c has no child.
    Key trailing = Sub(top.get(), u"c\\", true);
    EXPECT_EQ(KeyNames(top.get()), (std::vector<std::u16string>{u"a", u"c"}));
    Key a = Sub(top.get(), u"a", false);
    EXPECT_EQ(KeyNames(a.get()), (std::vector<std::u16string>{u""}));
    Key c = Sub(top.get(), u"c", false);
    EXPECT_TRUE(KeyNames(c.get()).empty());
  }
  // The key Parts is at one tab, so a starts at two, and each level below adds one. The lines end
  // in a carriage return and a line feed.
  EXPECT_NE(ReadFile("etc/Corvane/Empty.config")
                .find("\t\t<key name=\"a\">\r\n\t\t\t<key name=\"\">\r\n\t\t\t\t<key name=\"b\" />"),
            std::string::npos)
      << ReadFile("etc/Corvane/Empty.config");
}

// Setting a value counts as a change without any comparison with its old content, so storing equal
// data still costs a full save.
TEST_F(RegistryRoot, StoringTheSameValueAgainRewritesTheFile) {
  {
    Key key = Corvane(u"Same");
    Value v = Create(key.get(), u"v");
    ASSERT_FALSE(v->SetValue(RegValueData(std::u16string(u"x"))).Failed());
  }
  struct stat before;
  ASSERT_EQ(stat(Path("etc/Corvane/Same.config").c_str(), &before), 0);
  {
    Key key = Corvane(u"Same", false);
    Common::RegValue* raw = nullptr;
    ASSERT_FALSE(key->OpenValue(u"v", &raw).Failed());
    Value v(raw);
    ASSERT_FALSE(v->SetValue(RegValueData(std::u16string(u"x"))).Failed());
  }
  struct stat after;
  ASSERT_EQ(stat(Path("etc/Corvane/Same.config").c_str(), &after), 0);
  // Replaced by a new file, with the same content.
  EXPECT_NE(before.st_ino, after.st_ino);
}

TEST_F(RegistryRoot, MountDirectoryBlockedByAFileIsRefused) {
  WriteFile("etc/Corvane", "a file where the directory belongs");
  // Opening the root succeeds, as it touches no directory. The failure comes when the path reaches
  // the mount and its directory has to be made.
  Key hklm = Open(Common::kHkeyLocalMachine);
  Common::RegKey* key = nullptr;
  Common::Error error = hklm->OpenSubkey(u"Software\\Corvane", &key);
  ASSERT_EQ(error.Code(), Common::kRegDirCreateFailed);
  EXPECT_EQ(error.Record()->line, 2064u);
  // The registry's own error comes first, and the system error that caused it hangs behind it as
  // the next record.
  ASSERT_NE(error.Record()->next, nullptr);
  EXPECT_EQ(error.Record()->next->code, Common::kPosixErrorCode);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(ReadFile("etc/Corvane"), "a file where the directory belongs");
}

}  // namespace

namespace {

using namespace RegistryTest;

// What a killed save leaves beside the file: a partial temporary file, here
// open to everyone, or a link someone put in its place. The next save makes
// a fresh private one and follows no link.
TEST_F(RegistryRoot, StaleTemporaryFileIsReplacedNotReused) {
  WriteFile("victim", "must stay");
  struct Case {
    const char* name;
    bool link;
  } cases[] = {{"Partial", false}, {"Linked", true}};
  for (const Case& c : cases) {
    // The save puts .tmp after the complete file name, suffix included, so the leftover has to be
    // planted under exactly that name.
    const std::string file = std::string("etc/Corvane/") + c.name + ".config";
    WriteFile(file + ".probe", "");  // makes the directory
    std::filesystem::remove(Path(file + ".probe"));
    if (c.link) {
      // If the save opened this name and wrote through it, the text would end up in victim, which
      // the last check of the test would notice.
      ASSERT_EQ(symlink(Path("victim").c_str(), Path(file + ".tmp").c_str()), 0);
    } else {
      WriteFile(file + ".tmp", "<registry name=\"Par");
      // Sets the mode explicitly, since the mode a file is created with also depends on the
      // process's umask.
      ASSERT_EQ(chmod(Path(file + ".tmp").c_str(), 0666), 0);
    }
    {
      std::u16string name(c.name, c.name + strlen(c.name));
      Key key = Corvane(name.c_str());
      Common::RegValue* raw = nullptr;
      ASSERT_FALSE(key->CreateValue(u"v", &raw).Failed());
      Value v(raw);
      ASSERT_FALSE(v->SetValue(Common::RegValueData(uint32_t{1})).Failed());
    }
    // symlink_status looks at the link itself. A plain exists() would follow it, and so would
    // judge the target instead of the leftover.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Path(file + ".tmp")))) << c.name;
    EXPECT_NE(ReadFile(file).find("<value name=\"v\" type=\"Tdword\">\"1\"</value>"), std::string::npos) << c.name;
    struct stat st;
    ASSERT_EQ(stat(Path(file).c_str(), &st), 0);
    // Had the save filled the leftover file and renamed it, the result would still have mode 0666.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
  }
  EXPECT_EQ(ReadFile("victim"), "must stay");
}

}  // namespace

namespace {

using namespace RegistryTest;

// Carries the input to the thread and its result back. The test reads saved only after joining the
// thread, so the flag needs no lock.
struct DeepSave {
  RegistryRoot* test;
  std::string root;
  // Stays false on each early return of the thread function, so a failure at any step fails the
  // test.
  bool saved = false;
};

// Opens the deep key, makes one small change and saves it, all on the calling thread. It works
// with plain pointers and frees them by hand in a fixed order, because the moment of the last
// release matters.
void* SaveDeepKey(void* arg) {
  auto* job = static_cast<DeepSave*>(arg);
  Common::RegKey* hklm = nullptr;
  if (Common::Registry::DoCreateRegistry(&hklm, Common::kHkeyLocalMachine, job->root,
                                         Common::Registry::StandardTreeWithUser(u"/home/u/.Corvane"))
          .Failed())
    return nullptr;
  Common::RegKey* key = nullptr;
  Common::Error error = hklm->OpenSubkey(u"Software\\Corvane\\Deep", &key);
  // Deleted before the error is looked at, so it is freed on both paths. On success this also
  // leaves key as the last handle but one.
  delete hklm;
  if (error.Failed()) return nullptr;
  Common::RegValue* value = nullptr;
  // Without a change the release would write nothing, and the nested keys would never go through
  // the merge and the save.
  bool ok = !key->CreateValue(u"top", &value).Failed();
  delete value;
  delete key;  // the save runs here, on this thread's small stack
  // Read after the key is deleted, since that is when the save leaves its error.
  job->saved = ok && !Common::TakeRegistrySaveError().Failed();
  return nullptr;
}

// Keys nested far deeper than a thread's stack would take frames for are
// merged and saved all the same.
TEST_F(RegistryRoot, DeeplyNestedFileIsSavedWithoutRecursion) {
  constexpr int kDepth = 2000;
  std::string body = "<registry name=\"Deep\">";
  for (int i = 0; i < kDepth; ++i) body += "<key name=\"k\">";
  for (int i = 0; i < kDepth; ++i) body += "</key>";
  WriteFile("etc/Corvane/Deep.config", RegistryFile({body + "</registry>"}));
  DeepSave job{this, root_};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB over 2000 levels leaves about 131 bytes per level, less than a recursive function
  // would use for each call.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, SaveDeepKey, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.saved);
  std::string file = ReadFile("etc/Corvane/Deep.config");
  // Shows that the file was really rewritten. The nested keys alone would also be found in the
  // file as it was planted.
  EXPECT_NE(file.find("\t<value name=\"top\""), std::string::npos);
  size_t keys = 0;
  // Moves on by one character after each match, so each of the nested keys is counted once.
  for (size_t at = file.find("<key name=\"k\""); at != std::string::npos; at = file.find("<key name=\"k\"", at + 1))
    ++keys;
  EXPECT_EQ(keys, static_cast<size_t>(kDepth));
}

}  // namespace

namespace {

using namespace RegistryTest;
using Common::RegValueData;

// What a save writes for a file full of oddities, whether the file on disk
// is the one that was loaded or another writer's copy of the same bytes:
// values then keys, each sorted, the last of an exact name kept, foreign
// elements, attributes and text dropped.
TEST_F(RegistryRoot, SaveOfAFileFullOfOdditiesIsTheSameWhateverTheDiskHolds) {
  const std::string odd = RegistryFile(
      {"<registry name=\"Odd\" version=\"2\">", "\tloose text",
       "\t<value name=\"v\" type=\"TString\">\"first v\"</value>",
       "\t<key name=\"k\"><value name=\"in first k\" type=\"Tdword\">\"1\"</value></key>",
       "\t<value name=\"untyped\">\"no type\"</value>",
       "\t<value name=\"with child\" type=\"TString\" extra=\"x\">\"text\"<value name=\"inner\" />more</value>",
       "\t<value type=\"TString\">\"no name\"</value>", "\t<key>no name</key>",
       "\t<value name=\"v\" type=\"TString\">\"second v\"</value>",
       "\t<key name=\"k\" note=\"x\">text in k<key name=\"deep\" /></key>", "\t<other name=\"o\" />",
       "\t<value name=\"V\" type=\"TString\">\"upper V\"</value>", "</registry>"});
  // Values sort as V, touched, untyped, v and with child. The second of the two exact v values and
  // of the two k keys wins as a whole, so "in first k" is gone. Entries without a name are
  // dropped, text after a child element is lost, and a missing type is written as an empty one.
  const std::string expected = RegistryFile(
      {"<registry name=\"Odd\">", "\t<value name=\"V\" type=\"TString\">\"upper V\"</value>",
       "\t<value name=\"touched\" type=\"TString\">\"t\"</value>",
       "\t<value name=\"untyped\" type=\"\">\"no type\"</value>",
       "\t<value name=\"v\" type=\"TString\">\"second v\"</value>",
       "\t<value name=\"with child\" type=\"TString\">\"text\"</value>", "\t<key name=\"k\">",
       "\t\t<key name=\"deep\" />", "\t</key>", "</registry>"});
  // The first pass saves over the file that was loaded. In the second the file was replaced in the
  // meantime, so the save meets a different file with equal content and must come to the same
  // result.
  for (bool rewritten : {false, true}) {
    SCOPED_TRACE(rewritten ? "file rewritten by another writer with the same bytes" : "file untouched");
    // Puts the odd content back, because the pass before has saved its tidied form over it.
    WriteFile("etc/Corvane/Odd.config", odd);
    {
      Key key = Corvane(u"Odd", false);
      Value touched = Create(key.get(), u"touched");
      ASSERT_FALSE(touched->SetValue(RegValueData(std::u16string(u"t"))).Failed());
      if (rewritten) {
        // Removing the file first makes WriteFile create a new one, where writing over it would
        // keep the same inode.
        std::filesystem::remove(Path("etc/Corvane/Odd.config"));
        WriteFile("etc/Corvane/Odd.config", odd);
      }
    }
    EXPECT_EQ(ReadFile("etc/Corvane/Odd.config"), expected);
  }
}

}  // namespace

#include <random>

#include "core/common/registry/linux/tag_item.h"

namespace {

using namespace RegistryTest;
using Common::RegValueData;

// Appends the number in decimal, so "value" and 12 give "value12". The digits are ASCII, so
// widening them one by one is enough.
std::u16string Numbered(const char16_t* stem, int i) {
  std::string digits = std::to_string(i);
  return stem + std::u16string(digits.begin(), digits.end());
}

// Deleting every value of a large key one by one: the name index is never
// made again, and stays exact for names that come back in another case.
TEST_F(RegistryRoot, DeleteLoopKeepsTheNameIndexExact) {
  Key key = Corvane(u"Many");
  constexpr int kValues = 3000;
  for (int i = 0; i < kValues; ++i) {
    Value v = Create(key.get(), Numbered(u"value", i).c_str());
    ASSERT_FALSE(v->SetValue(RegValueData(Numbered(u"text ", i))).Failed());
  }
  // Read after the values are created, so index builds during the filling are not counted against
  // the delete loop.
  const uint64_t builds = Common::Registry::NameIndexBuilds();
  for (int i = 0; i < kValues; ++i) {
    ASSERT_FALSE(key->DeleteValue(Numbered(u"VALUE", i).c_str()).Failed()) << i;
    // Done for 0, 3, 6 and so on up to 2997, so 1000 of the 3000 names come back. The returned
    // handle is dropped at once, while key keeps the tree loaded.
    if (i % 3 == 0) Create(key.get(), Numbered(u"Value", i).c_str());  // back, spelt anew, empty
  }
  EXPECT_EQ(Common::Registry::NameIndexBuilds(), builds);
  RegValueData data;
  EXPECT_EQ(Read(key.get(), u"value1", data).Code(), Common::kRegValueNotFound);
  ASSERT_FALSE(Read(key.get(), u"value2997", data).Failed());
  // The value that came back is a new, empty one. Its former text, "text 2997", must not reappear.
  EXPECT_TRUE(data == RegValueData(std::u16string()));
  std::vector<std::u16string> names;
  std::unique_ptr<Common::RegKey::ValueIterator> it(key->GetValueIterator());
  for (; it && it->IsValid(); it->Next()) {
    Value v(it->Get());
    std::u16string name;
    ASSERT_FALSE(v->GetName(name).Failed());
    names.push_back(name);
  }
  ASSERT_EQ(names.size(), static_cast<size_t>(kValues / 3));
  // Nothing has been saved yet, so the order is that of creation. Sorted by code unit, Value999
  // would come last instead.
  EXPECT_EQ(names.front(), u"Value0");
  EXPECT_EQ(names.back(), u"Value2997");
}

// Opening and releasing many values one after the other leaves no trace
// in the key's node: what it keeps for its children stays small.
TEST_F(RegistryRoot, TouchingManyValuesKeepsTheNodeSmall) {
  // This handle stays open to the end, so the node lives on and cannot lose its entries just by
  // being freed.
  Key key = Corvane(u"Touched");
  for (int i = 0; i < 4000; ++i) Create(key.get(), Numbered(u"v", i).c_str());
  const uint64_t before = Common::Registry::OpenChildEntries();
  RegValueData data;
  for (int i = 0; i < 4000; ++i) ASSERT_FALSE(Read(key.get(), Numbered(u"v", i).c_str(), data).Failed());
  // Reading 4000 values may leave at most 63 more entries than before. Entries of released
  // children may thus linger for a while, but must not pile up with the number of values touched.
  EXPECT_LT(Common::Registry::OpenChildEntries(), before + 64);
}

// The removals a key collects and compacts later leave its element as
// XmlTag::RemoveChild, called at each removal, would have: the same
// children in the same order and the same text runs, whatever the order
// of the removals and with children added between them.
TEST(RegistryTagItem, CollectedRemovalsEndAsRemoveChildWouldLeaveThem) {
  // Text runs that are empty, blank or have spaces at one end, both or neither, so that the
  // different ways of treating the text around a removed child come into play.
  const char16_t* kRuns[] = {u"", u" ", u"x", u" x", u"x ", u" x ", u"a b"};
  // The fixed seed makes each run of the test go through the same rounds, so a round number in a
  // failure message can be reproduced.
  std::mt19937 random(31);
  for (int round = 0; round < 300; ++round) {
    XmlTag element("key");
    const int children = 1 + static_cast<int>(random() % 10);
    for (int i = 0; i < children; ++i) {
      auto* child = new XmlTag("value");
      child->setString("name", Numbered(u"c", i));
      element.AddChild(child);
    }
    for (std::u16string& run : element.Text) run = kRuns[random() % 7];
    // Copied after the texts are set, so both elements start out equal. From here on one is
    // changed through the item and the other directly.
    XmlTag expected(element);

    // Lives outside the block because the item is given it to mark changes in, and it is read
    // after the item is gone.
    std::atomic<bool> modified{false};
    {
      Common::Registry::TagItem item(element, modified);
      std::vector<int> order(children);
      for (int i = 0; i < children; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), random);
      // Between one child and all of them, so elements that lose every original child are covered
      // too.
      const int removals = 1 + static_cast<int>(random() % children);
      int added = 0;
      for (int k = 0; k < removals; ++k) {
        const std::u16string name = Numbered(u"c", order[k]);
        auto found = item.Find(Common::Registry::VALUE, name);
        ASSERT_NE(found, nullptr);
        ASSERT_FALSE(found->Delete().Failed());
        // Finds the counterpart by name, since positions in the two elements may differ while the
        // item still has removals to compact. The names within an element are unique, so there is
        // one match.
        XmlTag* twin = nullptr;
        for (XmlTag* child : expected.Children)
          if (child->getString("name", u"") == name) twin = child;
        ASSERT_TRUE(expected.DeleteChild(twin));
        // In about a third of the steps both sides get the same new child, so that additions fall
        // between removals not yet compacted. The running number keeps the names unique, and these
        // children are never removed again.
        if (random() % 3 == 0) {
          std::unique_ptr<Common::Registry::Item> made;
          const std::u16string fresh = Numbered(u"new", added++);
          ASSERT_FALSE(item.CreateSubitem(Common::Registry::VALUE, fresh, made).Failed());
          auto* copy = new XmlTag("value");
          copy->setString("name", fresh);
          expected.AddChild(copy);
        }
      }
    }  // the item compacts as it goes
    // Compared after the item is destroyed, because until then the element may still hold removed
    // children waiting to be compacted.
    ASSERT_EQ(element.Text, expected.Text) << "round " << round;
    ASSERT_EQ(element.Children.size(), expected.Children.size()) << "round " << round;
    for (size_t i = 0; i < element.Children.size(); ++i) {
      EXPECT_EQ(element.Children[i]->Attributes, expected.Children[i]->Attributes) << "round " << round;
      // Compacting moves children within the list, and each must still point back to this element.
      EXPECT_EQ(element.Children[i]->Parent, &element);
    }
    // Each round removes at least one child, so the flag must be set, or a save would take the
    // element for unchanged.
    EXPECT_TRUE(modified);
  }
}

}  // namespace
