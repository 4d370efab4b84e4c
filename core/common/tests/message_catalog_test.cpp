/*
 * Checks the message catalogue from three sides: the texts compiled into the program, the image
 * files made by the Python writer, and the switch between languages at run time. An image is a
 * block of bytes with a size word, a check word, a table of offsets and then the texts;
 * CheckCatalogImage accepts or refuses it, and GetMessageTextW and GetMessageTextA look texts up
 * by number. For the language tests FakeReader takes the place of the resource layer and picks an
 * image by the current language. Language, reader and loaded catalogue are shared by the whole
 * process, so the fixture puts them back after each test. The first-use tests need a process that
 * has looked nothing up yet, so they do their work in a child.
 */
#include "core/common/message_catalog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/language.h"
#include "core/common/messages/builtin_catalog.h"
#include "core/common/utf8_codec.h"

namespace {

using Common::CatalogResourceReader;
using Common::GetMessageTextW;

// Two header words and one 4-byte offset for each of the 4473 messages, numbers 0 to 4472: 8 +
// 17892 = 17900, the first byte after the table.
constexpr size_t kTableEnd = 8 + 4 * 4473;

// A file that cannot be opened gives an empty vector rather than an error, so callers that index
// into the result must check its size first.
std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces make a default iterator, which is the end-of-stream mark.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The German test catalogue, written at build time by the catalogue writer.
const std::vector<unsigned char>& GermanImage() {
  // Read once, at the first call, and then shared by the tests. A test that wants to damage the
  // image must work on a copy.
  static const std::vector<unsigned char> image =
      ReadFile(CORVANE_BINARY_DIR "/core/common/test_data/catalog_de.msg");
  return image;
}

// Reads 4 bytes in the machine's own byte order. The copy avoids an unaligned or wrongly typed
// read; there is no bounds check, so at + 4 must not exceed the image size.
uint32_t Word(const std::vector<unsigned char>& image, size_t at) {
  uint32_t w;
  std::memcpy(&w, image.data() + at, 4);
  return w;
}
// Counterpart of Word with the same precondition: it overwrites 4 bytes in place and never grows
// the image.
void SetWord(std::vector<unsigned char>& image, size_t at, uint32_t w) {
  std::memcpy(image.data() + at, &w, 4);
}

// Languages the fake resource layer knows: "de" holds the German catalogue,
// "xx" a catalogue of another message set; others have no directory.
std::vector<unsigned char> g_foreign_image;
// Counts calls of FakeReader, refused ones included. Tests compare it with an earlier value
// instead of zero, because setting up the language or reader may already have caused reads.
int g_reads = 0;

// Chooses the answer by the first entry of the language list. Returning false means there is no
// such member; returning true with empty data means the member exists but holds no catalogue. A
// null data pointer is accepted, and then just the language is reported.
bool FakeReader(const char* member, std::vector<unsigned char>* data, std::string* language) {
  ++g_reads;
  errno = ENOENT;  // the real layer opens and reads files on the way
  if (std::strcmp(member, Common::kCatalogMemberName) != 0) return false;
  const std::string wanted = Common::GetLanguageList().front();
  if (wanted == "de") {
    if (data) *data = GermanImage();
    *language = "de";
    return true;
  }
  if (wanted == "xx") {
    if (data) *data = g_foreign_image;
    *language = "xx";
    return true;
  }
  if (data) data->clear();  // the archive root's member is empty
  *language = "en";
  return true;
}

// Installs FakeReader for one test and undoes it afterwards. Without that, tests that run later in
// the same process would look up German texts where they expect English ones.
class CatalogLanguageTest : public testing::Test {
 protected:
  void SetUp() override {
    // Kept as a copy of the string, since the list it comes from changes when a test calls
    // SetLanguage.
    saved_language_ = Common::GetLanguageList().front();
    Common::SetCatalogResourceReader(CatalogResourceReader{&FakeReader});
  }
  void TearDown() override {
    Common::SetLanguage(saved_language_.c_str());
    // The default reader has to be back before the reload below; otherwise that reload would still
    // go through FakeReader.
    Common::SetCatalogResourceReader(CatalogResourceReader{});
    Common::LoadMessageCatalog();
  }
  std::string saved_language_;
};

// The size is taken from the image's own first word and then used for the check, so the header,
// the constant kImageSize and the loader's rules must all agree.
TEST(MessageCatalogTest, BuiltInImageHasTheMessageSetsShape) {
  const unsigned char* image = Common::BuiltInCatalog::kImage;
  uint32_t size, check;
  std::memcpy(&size, image, 4);
  std::memcpy(&check, image + 4, 4);
  EXPECT_EQ(size, Common::BuiltInCatalog::kImageSize);
  EXPECT_EQ(check, 4476u);
  EXPECT_FALSE(Common::CheckCatalogImage(image, size).Failed());
  EXPECT_EQ(Common::BuiltInCatalog::kAnsiMessageCount, 23u);
}

TEST(MessageCatalogTest, BuiltInTexts) {
  EXPECT_EQ(std::u16string(GetMessageTextW(385)), u"Success");
  EXPECT_EQ(std::u16string(GetMessageTextW(381)), u"Error");
  EXPECT_EQ(std::u16string(GetMessageTextW(390)), u"The string resource is not found.");
  EXPECT_EQ(std::u16string(GetMessageTextW(2251)), u"Error occurred while opening the file.");
  EXPECT_EQ(std::u16string(GetMessageTextW(213)), u"Corvane");
  EXPECT_EQ(std::u16string(GetMessageTextW(636)), u" bytes");
  // A text with an escaped line feed, and an unquoted number: empty.
  EXPECT_NE(std::u16string(GetMessageTextW(1059)).find(u".\nPress F12"), std::u16string::npos);
  // Numbers 0 and 4472 are the two ends of the valid range, so this also shows that the first and
  // last table slots can be read.
  EXPECT_EQ(std::u16string(GetMessageTextW(0)), u"");
  EXPECT_EQ(std::u16string(GetMessageTextW(4472)), u"");
}

// Numbers that code names directly: each must keep its English text, since
// the language files of the archive translate the same numbers.
TEST(MessageCatalogTest, NumberedTextsOfTheMessageSet) {
  // The same text may stand under several numbers: 3284 here repeats 2251 from the test above.
  // Compare by number, and do not merge entries because their English text is equal.
  const struct {
    Common::MessageId id;
    const char16_t* text;
  } cases[] = {
      {379, u"function"},
      {382, u"file"},
      {383, u"line"},
      {384, u"error"},
      {637, u" GB"},
      {638, u" KB"},
      {639, u" MB"},
      {640, u" TB"},
      {1982, u"Failed to convert value '{0}' of enumerator '{1}' to a string value."},
      {2133, u"Failed to convert from {0}('{1}') to {2}."},
      {2135, u"Failed to get value of type '{0}' from value {1}('{2}')."},
      {3267, u"Access to the file is denied."},
      {3268, u"The file or folder already exists."},
      {3269, u"Failed to back up the file (folder)."},
      {3270, u"Canceled."},
      {3271, u"The file is corrupted."},
      {3272, u"Error occurred while creating the file."},
      {3273, u"Device is busy."},
      {3274, u"Disk is full."},
      {3275, u"End of file has been encountered."},
      {3276, u"Failed to lock the file."},
      {3277, u"Network disconnected."},
      {3278, u"Network disconnected by timeout."},
      {3280, u"Specified file does not exist."},
      {3281, u"This is not the last volume of the backup archive."},
      {3282, u"The drive is not ready."},
      {3284, u"Error occurred while opening the file."},
      {3285, u"Insufficient memory to complete the operation."},
      {3286, u"The file is read-only."},
      {3287, u"Error occurred while reading the file."},
      {3288, u"Error occurred while deleting the file."},
      {3289, u"Error occurred while renaming the file."},
      {3290, u"Failed to recover the file (folder)."},
      {3291, u"Error occurred while searching in the file."},
      {3292, u"Operation is not supported."},
      {3293, u"Error occurred while writing to the file."},
      {3731, u"Cannot get access to deleted registry items."},
      {3733, u"Invalid type of value."},
      {3734, u"There is an attempt to dereference an iterator to a deleted registry entry."},
      {3735, u"Failed to create the directory."},
      {3737, u"Failed to read the registry value."},
      {3738, u"Failed to remove the tag."},
      {3739, u"This operation on Linux registry is not supported."},
      {3740, u"The subkey cannot be found."},
      {3741, u"The value cannot be found."},
      {3742, u"The registry directory initializer is invalid."},
      {4124, u"a b c d e f g h i j k l m n o p q r s t u v w x y z"},
  };
  for (const auto& c : cases) {
    // The kind is checked along with the text because an 8-bit entry read through GetMessageTextW
    // would have its bytes paired up into wrong characters.
    EXPECT_FALSE(Common::IsAnsiMessage(c.id)) << c.id;
    EXPECT_EQ(std::u16string(GetMessageTextW(c.id)), c.text) << "message " << c.id;
  }
}

// The message table's escapes, decoded as the writer does.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end of the text has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char e = text[++i];
    if (e == 'n') out += '\n';
    else if (e == 't') out += '\t';
    else if (e == 'u') {
      const unsigned long unit = std::stoul(text.substr(i + 1, 4), nullptr, 16);
      std::u16string one(1, static_cast<char16_t>(unit));
      std::string utf8;
      Common::Utf16ToUtf8(one.c_str(), 1, utf8);
      out += utf8;
      // Moves to the last of the four digits; the loop's own increment then steps past it.
      i += 4;
    } else {
      // Any other escaped character stands for itself, so a doubled backslash gives a single one.
      out += e;
    }
  }
  return out;
}

TEST(MessageCatalogTest, EveryRowOfTheTableIsInTheBuiltInImage) {
  std::ifstream table(CORVANE_SOURCE_DIR "/core/common/messages/messages.tsv");
  ASSERT_TRUE(table.good());
  std::string line;
  size_t rows = 0, ansi = 0;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab1 = line.find('\t');
    // With no tab in the line, tab1 is npos and tab1 + 1 wraps to 0, so this search fails too. The
    // assertion below therefore catches a line with no tab as well as one with a single tab.
    const size_t tab2 = line.find('\t', tab1 + 1);
    ASSERT_NE(tab2, std::string::npos) << line;
    const auto id = static_cast<Common::MessageId>(std::stoul(line.substr(0, tab1)));
    // For the row 2660, tab, A, tab, 1 the tabs are at 4 and 6: the kind is the 6 - 4 - 1 = 1
    // character at 5, and the text starts at 7.
    const bool is_ansi = line.substr(tab1 + 1, tab2 - tab1 - 1) == "A";
    const std::string expected = Unescape(line.substr(tab2 + 1));
    EXPECT_EQ(Common::IsAnsiMessage(id), is_ansi) << id;
    std::string actual;
    if (is_ansi) {
      actual = Common::GetMessageTextA(id);
      ++ansi;
    } else {
      Common::Utf16ToUtf8(GetMessageTextW(id), -1, actual);
    }
    EXPECT_EQ(actual, expected) << "message " << id;
    ++rows;
  }
  // Keeps the test from passing on a table that is empty or holds nothing but comments.
  EXPECT_GT(rows, 100u);
  // The loop proves that rows and image agree on the kind. The total shows that no 8-bit entry of
  // the image lacks a row.
  EXPECT_EQ(ansi, 23u);
}

// Runs the catalogue writer; its exit status.
int RunWriter(const std::string& arguments) {
  const std::string command = "python3 " CORVANE_SOURCE_DIR "/core/common/messages/msgcat.py " +
                              arguments + " 2>/dev/null";
  const int status = std::system(command.c_str());
  // A writer ended by a signal, or a shell that could not be started, gives -1. That matches
  // neither the 0 nor the 1 the tests expect, and neither does the shell's 127 for a missing
  // python3.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MessageCatalogTest, WriterRefusesBadTablesAndLeavesNoFile) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/message_catalog_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = std::string(dir) + "/base.tsv";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the writer reads it. Entry 2660 is there as an 8-bit entry for the overlay case to
  // contradict.
  std::ofstream(base) << "385\tW\tSuccess\n2660\tA\t1\n";
  struct Case {
    const char* name;
    const char* table;
    bool overlay;
  } cases[] = {
      {"number listed twice", "385\tW\tSuccess\n385\tW\tOther\n", false},
      {"number outside the set", "4473\tW\tToo far\n", false},
      {"unknown kind", "385\tX\tSuccess\n", false},
      {"no tab before the text", "385 W Success\n", false},
      {"unknown escape", "385\tW\tbad \\q escape\n", false},
      {"overlay changes an entry's kind", "2660\tW\t1\n", true},
  };
  const std::string output = std::string(dir) + "/out.msg";
  for (const Case& c : cases) {
    const std::string table = std::string(dir) + "/case.tsv";
    std::ofstream(table) << c.table;
    // An overlay row is judged against a base table, so that case passes both files; the other
    // cases are wrong on their own.
    const std::string args = c.overlay ? "msg --table " + base + " --overlay " + table
                                       : "msg --table " + table;
    EXPECT_EQ(RunWriter(args + " --output " + output), 1) << c.name;
    struct stat st;
    // The stat call must fail: a refused table may not leave even a partial output file behind.
    EXPECT_NE(stat(output.c_str(), &st), 0) << c.name;
    unlink(table.c_str());
  }
  // A good table gives a file the loader accepts.
  ASSERT_EQ(RunWriter("msg --table " + base + " --output " + output), 0);
  const std::vector<unsigned char> image = ReadFile(output);
  EXPECT_FALSE(Common::CheckCatalogImage(image.data(), image.size()).Failed());
  unlink(output.c_str());
  unlink(base.c_str());
  // rmdir succeeds on an empty directory alone, so this also shows that the writer left no
  // temporary file next to its output.
  EXPECT_EQ(rmdir(dir), 0);
}

TEST(MessageCatalogTest, EightBitEntries) {
  // The message set's 8-bit entries, exactly these: nothing in a file marks
  // them, so reading any other entry as bytes (or these as UTF-16) garbles it.
  const std::vector<Common::MessageId> ansi = {486,  488,  491,  2410, 2487, 2490, 2660, 2731,
                                               2732, 2830, 3242, 3255, 3952, 3953, 3954, 3960,
                                               3961, 3966, 3967, 4012, 4110, 4111, 4454};
  EXPECT_EQ(std::vector<Common::MessageId>(Common::BuiltInCatalog::kAnsiMessages,
                                           Common::BuiltInCatalog::kAnsiMessages +
                                               Common::BuiltInCatalog::kAnsiMessageCount),
            ansi);
  for (Common::MessageId id : ansi) EXPECT_TRUE(Common::IsAnsiMessage(id)) << id;
  // Near misses: 487 lies between the entries 486 and 488, and 4455 directly follows the last one,
  // 4454. Number 5000 lies outside the message set altogether.
  EXPECT_FALSE(Common::IsAnsiMessage(487));
  EXPECT_FALSE(Common::IsAnsiMessage(4455));
  EXPECT_FALSE(Common::IsAnsiMessage(385));
  EXPECT_FALSE(Common::IsAnsiMessage(4124));
  EXPECT_FALSE(Common::IsAnsiMessage(5000));
  EXPECT_STREQ(Common::GetMessageTextA(2660), "1");
  EXPECT_STREQ(Common::GetMessageTextA(4110), "en_US");
  EXPECT_STREQ(Common::GetMessageTextA(488), "windows-850");
  // An 8-bit entry may be empty; it still counts as 8-bit, as the list above requires for 3966.
  EXPECT_STREQ(Common::GetMessageTextA(3966), "");
  EXPECT_EQ(Common::GetIntResource(), 1);
}

// 4473 is the first number past the set, and the largest 32-bit value would wrap if it were
// multiplied by 4 before the range check. Callers get a readable empty text, not null, and it does
// not count as catalogue text.
TEST(MessageCatalogTest, NumberOutsideTheSetGivesAnEmptyText) {
  EXPECT_EQ(GetMessageTextW(4473)[0], u'\0');
  EXPECT_EQ(GetMessageTextW(0xFFFFFFFFu)[0], u'\0');
  EXPECT_FALSE(Common::IsCatalogText(GetMessageTextW(4473)));
}

// An error record has two forms. For a catalogue text it stores the address and stays at its basic
// size; for other text it grows to hold a copy, and its text field is a small number below the
// record's size. Text() gives the same string for both.
TEST(MessageCatalogTest, CatalogueTextIsReferencedByErrorRecords) {
  constexpr Common::ErrorSite kSite{1, 2, "core/common/tests/message_catalog_test", "Test", 3};
  const char16_t* success = GetMessageTextW(385);
  ASSERT_TRUE(Common::IsCatalogText(success));

  Common::Error referenced(kSite, 0x4000D, success);
  EXPECT_EQ(referenced.Record()->size, sizeof(Common::ErrorRecord));
  EXPECT_EQ(referenced.Record()->text, reinterpret_cast<uintptr_t>(success));
  EXPECT_EQ(referenced.Record()->Text(), u"Success");

  // Same characters at another address: IsCatalogText goes by where the text lies, not by what it
  // says.
  const std::u16string copy = success;
  EXPECT_FALSE(Common::IsCatalogText(copy.c_str()));
  Common::Error copied(kSite, 0x4000D, copy.c_str());
  EXPECT_GT(copied.Record()->size, sizeof(Common::ErrorRecord));
  EXPECT_LT(copied.Record()->text, copied.Record()->size);
  EXPECT_EQ(copied.Record()->Text(), u"Success");

  // 8-bit entries are referenced the same way.
  Common::Error narrow(kSite, 5, Common::GetMessageTextA(4110));
  EXPECT_EQ(narrow.Record()->size, sizeof(Common::ErrorRecord));
  EXPECT_EQ(narrow.Record()->Text(), u"en_US");
}

TEST(MessageCatalogTest, WriterOutputIsAccepted) {
  const std::vector<unsigned char>& image = GermanImage();
  // Must stop the test here on failure, since a missing file gives an empty image and Word would
  // then read outside it.
  ASSERT_GT(image.size(), kTableEnd);
  EXPECT_EQ(Word(image, 0), image.size());
  EXPECT_EQ(Word(image, 4), 4476u);
  EXPECT_FALSE(Common::CheckCatalogImage(image.data(), image.size()).Failed());
}

// Each case breaks one rule of the format and must be refused with code 0x4000D. An entry's offset
// counts from its own table slot: slot 385 is at 8 + 4 * 385 = 1548, so an offset of 100 there
// would point at byte 1648.
TEST(MessageCatalogTest, DamagedImagesAreRefused) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*damage)(std::vector<unsigned char>&);
  };
  const Case cases[] = {
      {"check word 4473 (the entry count, not the check word)",
       [](std::vector<unsigned char>& i) { SetWord(i, 4, 4473); }},
      {"size word one byte more than the file",
       [](std::vector<unsigned char>& i) { SetWord(i, 0, static_cast<uint32_t>(i.size() + 1)); }},
      {"size word one byte less than the file",
       [](std::vector<unsigned char>& i) { SetWord(i, 0, static_cast<uint32_t>(i.size() - 1)); }},
      {"entry offset past the end",
       [](std::vector<unsigned char>& i) {
         // Slot position plus offset comes to the image size + 10, which is past the end.
         SetWord(i, 8 + 4 * 385, static_cast<uint32_t>(i.size() - (8 + 4 * 385) + 10));
       }},
      {"entry offset to the end itself",
       [](std::vector<unsigned char>& i) {
         // Points exactly at the image size, one past the last byte, where not even a terminator
         // fits. This is the boundary case of the one above.
         SetWord(i, 8 + 4 * 385, static_cast<uint32_t>(i.size() - (8 + 4 * 385)));
       }},
      {"entry offset before the image",
       [](std::vector<unsigned char>& i) { SetWord(i, 8 + 4 * 7, static_cast<uint32_t>(-100)); }},
      {"entry offset into the entry table",
       [](std::vector<unsigned char>& i) { SetWord(i, 8 + 4 * 7, 8); }},
      {"UTF-16 text at an odd offset",
       [](std::vector<unsigned char>& i) { SetWord(i, 8 + 4 * 385, Word(i, 8 + 4 * 385) + 1); }},
      {"last text not terminated inside the image",
       [](std::vector<unsigned char>& i) {
         i.back() = 'x';  // the last byte of the last (8-bit) text
       }},
      {"file cut after the header",
       [](std::vector<unsigned char>& i) {
         // The size word is set to match the cut file and the check word stays valid, so the
         // missing entry table is the one thing left to refuse.
         i.resize(8);
         SetWord(i, 0, 8);
       }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one damage from hiding another and leaves the shared image
    // intact.
    std::vector<unsigned char> image = GermanImage();
    c.damage(image);
    Common::Error e = Common::CheckCatalogImage(image.data(), image.size());
    EXPECT_EQ(e.Code(), 0x4000Du) << c.name;
  }
  EXPECT_TRUE(Common::CheckCatalogImage(nullptr, 0).Failed());
  // The size word says 7, which is true, and the bytes 0x7C, 0x11 begin the check word 4476
  // (0x117C). It must be refused because the image ends inside its 8-byte header.
  const unsigned char seven[7] = {7, 0, 0, 0, 0x7C, 0x11, 0};
  EXPECT_TRUE(Common::CheckCatalogImage(seven, sizeof seven).Failed());
}

TEST_F(CatalogLanguageTest, SwitchingLanguageReloadsAndKeepsOldTexts) {
  // Holds on to an address in the built-in image, to see later what a language switch does to
  // pointers handed out before it.
  const char16_t* english = GetMessageTextW(385);
  ASSERT_EQ(std::u16string(english), u"Success");

  ASSERT_TRUE(Common::SetLanguage("de"));
  EXPECT_EQ(std::u16string(GetMessageTextW(385)), u"Erfolg");
  EXPECT_EQ(std::u16string(GetMessageTextW(381)), u"Fehler");
  // A message the language does not translate keeps the message set's text.
  EXPECT_EQ(std::u16string(GetMessageTextW(390)), u"The string resource is not found.");
  EXPECT_STREQ(Common::GetMessageTextA(4110), "de_DE");
  EXPECT_EQ(Common::GetCatalogLanguage(), "de");
  // Pointers from before the switch stay readable, but IsCatalogText answers for the catalogue now
  // in use, so the old text no longer counts.
  EXPECT_EQ(std::u16string(english), u"Success");
  EXPECT_TRUE(Common::IsCatalogText(GetMessageTextW(385)));
  EXPECT_FALSE(Common::IsCatalogText(english));

  // A language without a directory of its own: the empty root member, so
  // the built-in image again.
  ASSERT_TRUE(Common::SetLanguage("fr"));
  EXPECT_EQ(std::u16string(GetMessageTextW(385)), u"Success");
  // The same address as at the start, not just equal text: the fallback uses the built-in image in
  // place.
  EXPECT_EQ(GetMessageTextW(385), english);
  EXPECT_EQ(Common::GetCatalogLanguage(), "en");
}

TEST_F(CatalogLanguageTest, CatalogueOfAnotherMessageSetKeepsEnglish) {
  // The image must be ready before SetLanguage, because FakeReader copies it when the load
  // happens. The wrong check word makes the loader refuse it although the rest is a valid German
  // catalogue.
  g_foreign_image = GermanImage();
  SetWord(g_foreign_image, 4, 4473);
  ASSERT_TRUE(Common::SetLanguage("xx"));
  EXPECT_EQ(std::u16string(GetMessageTextW(385)), u"Success");
  EXPECT_EQ(GetMessageTextW(385), GetMessageTextW(385));
  // The directory still supplies the member, accepted or not.
  EXPECT_EQ(Common::GetCatalogLanguage(), "xx");
}

// The first lookup finds no reader and answers in English although German is set. That answer must
// not be final: once a reader is installed the next lookup loads German, restores errno to 77
// after the reader changed it, and a third lookup reads nothing more.
TEST(MessageCatalogFirstUseTest, ReaderInstalledAfterTheFirstLookupTakesEffect) {
  // The default style just forks, and the child would inherit whatever catalogue earlier tests had
  // loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Common::SetLanguage("de");
        const bool english_first = std::u16string(GetMessageTextW(385)) == u"Success";
        Common::SetCatalogResourceReader(CatalogResourceReader{&FakeReader});
        errno = 77;
        const bool german_next = std::u16string(GetMessageTextW(385)) == u"Erfolg";
        const bool kept = errno == 77;
        const int reads = g_reads;
        GetMessageTextW(385);
        std::_Exit(english_first && german_next && kept && g_reads == reads ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The resource layer fetches a message before it opens its archive: a
// lookup made from inside the first load.
std::u16string g_nested_text;
// Set back to zero after the language is chosen, so it counts the reads caused by the lookup
// itself. It must end at 1: the nested lookup may not start a second load.
int g_nested_reads = 0;
// Looks a message up while the catalogue is still being loaded, then answers as FakeReader does.
// If that inner lookup began a load of its own, it would call this reader again without end.
bool NestingReader(const char* member, std::vector<unsigned char>* data, std::string* language) {
  ++g_nested_reads;
  g_nested_text = GetMessageTextW(2251);
  return FakeReader(member, data, language);
}

// The inner text must be English, since the German image is not yet in place when the reader runs,
// while the outer lookup that caused the load already returns German.
TEST(MessageCatalogFirstUseTest, LookupInsideTheFirstLoadAnswersFromTheBuiltInImage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Common::SetCatalogResourceReader(CatalogResourceReader{&NestingReader});
        Common::SetLanguage("de");
        g_nested_reads = 0;
        const bool german = std::u16string(GetMessageTextW(385)) == u"Erfolg";
        const bool nested_english = g_nested_text == u"Error occurred while opening the file.";
        std::_Exit(german && nested_english && g_nested_reads == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(MessageCatalogFirstUseTest, FirstLookupLoadsOnceAndKeepsErrno) {
  // Runs in a fresh copy of the test program, so this is the process's
  // first lookup.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports by exit status, 0 when all conditions held. The errno value 1234 differs
  // from the ENOENT that FakeReader sets, so a lookup that failed to restore it would show, and
  // two lookups together may add just one read.
  EXPECT_EXIT(
      {
        Common::SetCatalogResourceReader(CatalogResourceReader{&FakeReader});
        Common::SetLanguage("de");
        const int reads_before = g_reads;
        errno = 1234;
        const bool german = std::u16string(GetMessageTextW(385)) == u"Erfolg";
        const bool kept = errno == 1234;
        GetMessageTextW(381);
        const bool once = g_reads == reads_before + 1;
        std::_Exit(german && kept && once ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
