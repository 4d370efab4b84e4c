// The one-call helpers and the stored interface language, on the real
// /etc/Corvane inside the sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/common/language.h"
#include "core/include/common/registry/helpers.h"

namespace {

// The values of this key are stored in /etc/Corvane/Global.config, which the language test reads
// directly.
constexpr const char16_t* kGlobal = u"SOFTWARE\\Corvane\\Global";

// The tests share one real directory, so it is removed before and after each of them; otherwise
// values stored by one would be seen by the next.
class HelpersSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("CORVANE_IN_SANDBOX"), nullptr) << "runs only inside the sandbox";
    std::filesystem::remove_all("/etc/Corvane");
  }
  void TearDown() override { std::filesystem::remove_all("/etc/Corvane"); }
};

// Writes a text and a number under a path that does not exist yet, then reads each as its own type
// and as the other. The out variables hold known values before the reads, so the test can tell a
// written result from an untouched one.
TEST_F(HelpersSandbox, TypedReadsAreStrict) {
  ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, u"Software\\Corvane\\New\\Deep\\Path", u"s",
                                Common::RegValueData(std::u16string(u"text")))
                   .Failed());
  ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, u"Software\\Corvane\\New\\Deep\\Path", u"d",
                                Common::RegValueData(uint32_t{9}))
                   .Failed());
  std::u16string text = u"default";
  uint32_t number = 77;
  // Key path and value name differ in case from those written: look-ups ignore case.
  EXPECT_FALSE(RegistryReadValue(Common::kHkeyLocalMachine, u"software\\corvane\\new\\deep\\path", u"S", text).Failed());
  EXPECT_EQ(text, u"text");
  EXPECT_FALSE(RegistryReadValue(Common::kHkeyLocalMachine, u"Software\\Corvane\\New\\Deep\\Path", u"d", number).Failed());
  EXPECT_EQ(number, 9u);

  // Put back to 77 because the read above left 9; the failed read below must not change it.
  number = 77;
  Common::Error error = RegistryReadValue(Common::kHkeyLocalMachine, u"Software\\Corvane\\New\\Deep\\Path", u"s", number);
  ASSERT_EQ(error.Code(), Common::kRegTypeMismatch);
  EXPECT_EQ(number, 77u);
  // The error record is compared field by field with literal values, the line number included, so
  // changing where or how the helper reports a mismatch means changing these too.
  EXPECT_STREQ(error.Record()->file, "core\\include\\common\\registry\\helpers");
  EXPECT_STREQ(error.Record()->function, "RegistryReadValue");
  EXPECT_EQ(error.Record()->line, 103u);
  EXPECT_EQ(error.Record()->tag_high, 0x14E7FBB8u);
  EXPECT_EQ(error.Record()->tag_low, 0x9F7D12B3u);
  EXPECT_EQ(error.Record()->Text(), u"The specified registry value type is mismatched.");
  text = u"default";
  // Strict in the other direction as well: a stored number is not turned into text.
  EXPECT_EQ(RegistryReadValue(Common::kHkeyLocalMachine, u"Software\\Corvane\\New\\Deep\\Path", u"d", text).Code(),
            Common::kRegTypeMismatch);
  EXPECT_EQ(text, u"default");
  // A missing value is the layer's own error, not the mismatch.
  EXPECT_EQ(RegistryReadValue(Common::kHkeyLocalMachine, u"Software\\Corvane\\New\\Deep\\Path", u"none", number).Code(),
            Common::kRegValueNotFound);
  EXPECT_EQ(RegistryReadValue(Common::kHkeyLocalMachine, u"Software\\Corvane\\Nowhere", u"none", number).Code(),
            Common::kRegSubkeyNotFound);
  // A root handle that is not accepted has its own code, distinct from a missing key or value.
  EXPECT_EQ(RegistryReadValue(0x80000009u, u"x", u"y", number).Code(), Common::kRegBadInitializer);

  // An empty text is a text: success, and the out text emptied.
  ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, u"Software\\Corvane\\New\\Deep\\Path", u"empty",
                                Common::RegValueData(std::u16string()))
                   .Failed());
  text = u"default";
  EXPECT_FALSE(RegistryReadValue(Common::kHkeyLocalMachine, u"Software\\Corvane\\New\\Deep\\Path", u"empty", text).Failed());
  EXPECT_EQ(text, u"");

  // A list is not a text even when it holds a single string. This helper returns true on success,
  // unlike the reads above, whose Error is tested with Failed().
  Common::RegValueData list(std::vector<std::u16string>{u"a"});
  std::u16string out = u"kept";
  EXPECT_FALSE(RegistryValueAsString(list, out));
  EXPECT_EQ(out, u"kept");
  EXPECT_TRUE(RegistryValueAsString(Common::RegValueData(std::u16string(u"s")), out));
  EXPECT_EQ(out, u"s");
}

// The size passed counts the terminating zero: the seven characters of "1234567" need eight bytes.
TEST_F(HelpersSandbox, ObtainVariableNeedsRoomForTheTerminator) {
  ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, kGlobal, u"seven",
                                Common::RegValueData(std::u16string(u"1234567")))
                   .Failed());
  ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, kGlobal, u"dword", Common::RegValueData(uint32_t{1})).Failed());
  // Seven x's and a terminator fill the buffer, so any partial write by the refused call would
  // show in the comparison.
  char buffer[8] = "xxxxxxx";
  // Seven bytes would hold the characters but not the zero; the call refuses instead of
  // truncating.
  EXPECT_FALSE(RegistryObtainVariable(Common::kHkeyLocalMachine, kGlobal, u"seven", buffer, 7));
  EXPECT_STREQ(buffer, "xxxxxxx");
  EXPECT_TRUE(RegistryObtainVariable(Common::kHkeyLocalMachine, kGlobal, u"seven", buffer, 8));
  EXPECT_STREQ(buffer, "1234567");
  // A value of another type and a missing value both give plain false, so the caller cannot tell
  // them apart.
  EXPECT_FALSE(RegistryObtainVariable(Common::kHkeyLocalMachine, kGlobal, u"dword", buffer, 8));
  EXPECT_FALSE(RegistryObtainVariable(Common::kHkeyLocalMachine, kGlobal, u"missing", buffer, 8));
}

// Follows the language from SetLanguageAndStore into the registry and its file, then back through
// ApplyStoredLanguage, and ends with two stored values that must be ignored.
TEST_F(HelpersSandbox, InterfaceLanguageIsStoredInTheRegistry) {
  // Comes before the first store, as everything below expects the language to pass through the
  // registry.
  InstallRegistryLanguageStore();
  ASSERT_TRUE(Common::SetLanguageAndStore("pt_BR.UTF-8"));
  std::u16string stored;
  ASSERT_FALSE(RegistryReadValue(Common::kHkeyLocalMachine, kGlobal, u"language", stored).Failed());
  // The encoding suffix is dropped before storing: "pt_BR.UTF-8" becomes "pt_BR".
  EXPECT_EQ(stored, u"pt_BR");
  // Reads the raw bytes, so the stored form is checked without the registry's own reader; the
  // quotes around the data are part of the element's text.
  std::ifstream in("/etc/Corvane/Global.config", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_NE(bytes.str().find("<value name=\"language\" type=\"TString\">\"pt_BR\"</value>"), std::string::npos);

  // SetLanguage changes only the language in use, not the stored one, so "pt_BR" afterwards can
  // only have come from the registry.
  Common::SetLanguage("de");
  Common::ApplyStoredLanguage();
  EXPECT_EQ(Common::GetLanguageList(), std::vector<std::string>{"pt_BR"});

  // Eight bytes do not fit the stored-language buffer: ignored.
  ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, kGlobal, u"language",
                                Common::RegValueData(std::u16string(u"zh_Hant_")))
                   .Failed());
  // Moves away from "pt_BR" again, so that an ignored value shows as "de" staying in force.
  Common::SetLanguage("de");
  Common::ApplyStoredLanguage();
  EXPECT_EQ(Common::GetLanguageList(), std::vector<std::string>{"de"});
  // A stored number is not a language.
  ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, kGlobal, u"language", Common::RegValueData(uint32_t{1})).Failed());
  // No reset is needed first: "de" is still in use from the step above, and the number must leave
  // it so.
  Common::ApplyStoredLanguage();
  EXPECT_EQ(Common::GetLanguageList(), std::vector<std::string>{"de"});
}

}  // namespace
