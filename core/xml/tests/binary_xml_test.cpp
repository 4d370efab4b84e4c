#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/xml/binary_xml.h"
#include "core/xml/tests/xml_dump.h"
#include "core/xml/tests/xml_test_files.h"
#include "core/xml/xml.h"

namespace {

// Broken invariants are reported on standard error only (no stack trace),
// so that tests can capture the report.
class AssertToStderr : public ::testing::Environment {
 public:
  void SetUp() override { setenv("CORVANE_SAFE_ASSERT", "log", 1); }
};
[[maybe_unused]] ::testing::Environment* const kAssertToStderr =
    ::testing::AddGlobalTestEnvironment(new AssertToStderr);

struct Loaded {
  bool ok;
  std::string dump;
  size_t position;  // bytes the reader consumed
  Common::ErrorCode file_error;
};

Loaded Load(const std::string& bytes) {
  StringInput input(bytes);
  std::unique_ptr<XmlTag> root;
  uint32_t line, column;
  bool ok = LoadXml(root, input, line, column);
  return {ok, DumpXml(root.get()), input.Position(), input.LastError().Code()};
}

// The bytes of a literal, embedded NULs included.
template <size_t N>
std::string S(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

std::string V2(const std::string& body) { return S("BXML\x02\x01") + body; }

TEST(BinaryXml, GoldenBytesOfTheSmallestDocument) {
  XmlTag root("a");
  root.setString("b", u"c");
  StringOutput out;
  SaveXml(&root, out, 8 | 3);  // the text flags do not apply
  EXPECT_EQ(out.bytes, S("BXML\x01\x01"
                                   "\x00\x01" "a"
                                   "\x01"
                                   "\x01\x01" "b"
                                   "\x01" "c"
                                   "\x01"
                                   "\x00"));
  EXPECT_EQ(out.flushes, 1);
}

TEST(BinaryXml, NamesAreStoredOnceAndTheTreeReadsBack) {
  XmlTag root("k");
  root.setString("name", u"top");
  root.Text[0] = u"before";
  for (int i = 0; i < 3; ++i) {
    XmlTag* child = new XmlTag("k");
    child->setString("name", u"c\u00E9\U0001F600");
    child->Text[0] = u"in";
    root.AddChild(child);
    root.Text.back() = u"after " + std::u16string(1, u'0' + i);
  }
  StringOutput out;
  SaveXml(&root, out, 8);
  // "k" and "name" are defined once each.
  EXPECT_EQ(out.bytes.find("name"), out.bytes.rfind("name"));
  StringInput in(out.bytes);
  std::unique_ptr<XmlTag> back;
  uint32_t line, column;
  ASSERT_TRUE(LoadXml(back, in, line, column));
  EXPECT_TRUE(SameXml(&root, back.get())) << DumpXml(back.get());
}

TEST(BinaryXml, Version2Vectors) {
  struct Case {
    const char* what;
    std::string body;
    bool ok;
    std::string dump;
  } cases[] = {
      {"attributes, text and a child",
       S("\x01\x01" "a" "\x02\x01" "b" "\x02" "c" "\x00"  // <a b="c">
                   "\x02" "x"                                        // text x
                   "\x01\x00\x00\x00"                               // <a/>
                   "\x02" "y"                                        // text y
                   "\x00"),                                         // end of a
       true, "a{b=c;}('x'a{}('')'y')"},
      {"UTF-8 text",
       S("\x05\x01" "r" "\x00" "\x04\xC3\xA9" "\x00"), true, "r{}('\xC3\xA9')"},
      {"an 8-bit segment leaves its run empty",
       S("\x01\x01" "a" "\x00" "\x03" "z" "\x00"), true, "a{}('')"},
      {"the first of two equal attributes wins",
       S("\x01\x01" "a" "\x02\x01" "b" "\x02" "1" "\x02\x02" "2" "\x00" "\x00" "\x00"), true,
       "a{b=1;}('')"},
      {"an odd value length still loads, with half the length",
       S("\x01\x01" "a" "\x02\x01" "b" "\x03" "c" "\x00" "\x00" "\x00"), true, "a{b=c;}('')"},
      {"root name reference 0 means no root", S("\x00"), false, "null"},
      {"truncated inside the root", S("\x01\x01" "a" "\x00" "\x02"), false, "a{}('')"},
  };
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded r = Load(V2(c.body));
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.dump, c.dump);
  }
  // Only the odd value length is a broken invariant; it is reported once.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Assertion failed: (textLength & 1) == 0, file core/xml/simple_reader, line 194\n");
}

TEST(BinaryXml, BadHeadersFail) {
  Loaded version3 = Load(S("BXML\x03\x01\x00\x01" "a\x00\x01\x00"));
  EXPECT_FALSE(version3.ok);
  EXPECT_EQ(version3.dump, "null");
  EXPECT_EQ(version3.position, 6u);  // nothing read after the header

  Loaded bare = Load("BXML");
  EXPECT_FALSE(bare.ok);
  EXPECT_EQ(bare.file_error, kFileEndOfFile);
}

TEST(BinaryXml, Version1FailuresStopReading) {
  // A zero text count: reported, and the load fails without reading on.
  ::testing::internal::CaptureStderr();
  Loaded zero = Load(S("BXML\x01\x01" "\x00\x01" "a" "\x00" "\x00" "junk"));
  EXPECT_FALSE(zero.ok);
  EXPECT_EQ(zero.position, 11u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Assertion failed: textCount, file core/xml/simple_reader, line 135\n");
  // A huge text count in a short file ends at the end of the file.
  Loaded huge = Load(S("BXML\x01\x01" "\x00\x01" "a" "\x00" "\xFF\xFF\xFF\xFF\x0F" "\x00"));
  EXPECT_FALSE(huge.ok);
  EXPECT_EQ(huge.file_error, kFileEndOfFile);
  // A hostile name length costs no more than the file holds.
  Loaded long_name = Load(S("BXML\x01\x01" "\x00\xFF\xFF\xFF\xFF\x0F" "ab"));
  EXPECT_FALSE(long_name.ok);
  // An overlong varint does not overflow the shift.
  Loaded overlong = Load(S("BXML\x01\x01" "\x00\x01" "a" "\x00" "\x81\x80\x80\x80\x80\x80\x80\x00" "\x00"));
  EXPECT_TRUE(overlong.ok);
  EXPECT_EQ(overlong.dump, "a{}('')");
}

TEST(BinaryXml, MoreThan255AttributesAreRefused) {
  XmlTag root("a");
  for (int i = 0; i < 256; ++i) root.setString(std::string("n").append(std::to_string(i)), u"v");
  StringOutput out;
  EXPECT_FALSE(SaveBinaryXml(&root, out));
  EXPECT_EQ(out.bytes, "");
  EXPECT_EQ(out.LastError().Code(), kFileNotSupported);
  root.Attributes.erase("n0");
  StringOutput fits;
  EXPECT_TRUE(SaveBinaryXml(&root, fits));
  StringInput in(fits.bytes);
  std::unique_ptr<XmlTag> back;
  uint32_t line, column;
  ASSERT_TRUE(LoadXml(back, in, line, column));
  EXPECT_TRUE(SameXml(&root, back.get()));
}

// A binary document in a file on disk: read in large pieces, not a call per
// field, and the file stands right after the document afterwards, as it
// would had it been read field by field.
TEST(BinaryXml, FileOnDiskIsReadInLargePieces) {
  XmlTag root("registry");
  for (int i = 0; i < 20000; ++i) {
    XmlTag* value = new XmlTag("value");
    value->setString("name", u"value" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
    value->setString("type", u"TString");
    value->Text[0] = u"some text of the value";
    root.AddChild(value);
  }
  StringOutput out;
  ASSERT_TRUE(SaveBinaryXml(&root, out));
  const std::string trailing = "after the document";
  SeekableInput input(out.bytes + trailing);
  std::unique_ptr<XmlTag> back;
  uint32_t line, column;
  ASSERT_TRUE(LoadXml(back, input, line, column));
  EXPECT_TRUE(SameXml(&root, back.get()));
  EXPECT_LE(input.reads, out.bytes.size() / 65536 + 4) << out.bytes.size() << " bytes";
  EXPECT_EQ(input.Position(), out.bytes.size());

  // A failure leaves the file where the faulty field ended, too.
  SeekableInput zero(S("BXML\x01\x01" "\x00\x01" "a" "\x00" "\x00" "junk"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadXml(back, zero, line, column));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(zero.Position(), 11u);
}

}  // namespace

