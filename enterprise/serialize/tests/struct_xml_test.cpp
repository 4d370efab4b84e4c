// Structures to XML and back: each text form on its own field, the table
// walk over elements, and whole documents on disk checked against a golden
// file, xmllint and documents written by Python's ElementTree.
#include "enterprise/serialize/struct_xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/file/tests/file_test_util.h"
#include "core/linex/run_program.h"
#include "core/xml/xml.h"

namespace {

using FileTest::ReadAll;
using FileTest::TempDir;

// The result is a temporary in most calls here; its c_str() stays valid until the end of the full
// expression that contains the call.
std::u16string Wide(const std::string& bytes) {
  std::u16string out;
  WidenXmlText(out, bytes);
  return out;
}

// One field of `type` and `size` at the start of a 24-byte buffer; the
// bytes the field does not own keep their 0xAA filler, so a read that
// spills past the field shows.
struct OneField {
  // Builds a table of one entry "F" at offset 0 and the null-named end entry. A `size` above 24
  // would describe bytes outside the buffer.
  OneField(uint32_t type, uint32_t size) : table{{"F", nullptr, 0, size, type}, {}} {
    std::memset(bytes, 0xAA, sizeof bytes);
  }
  // Overwrites only as many bytes as are given, at most 24, so a short list leaves filler inside
  // the field as well.
  void Set(const std::vector<uint8_t>& initial) { std::copy(initial.begin(), initial.end(), bytes); }
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(bytes, bytes + sizeof bytes); }

  // Goes through the public table walk with an element made by hand, so no XML parser takes part
  // and the value reaches the field exactly as given.
  void Read(const std::u16string& value) {
    XmlTag element("Root");
    auto* child = new XmlTag("F");
    child->Attributes["value"] = value;
    element.AddChild(child);
    EXPECT_EQ(ReadStructFromXml(bytes, table, element), 0);
  }
  // at() throws when the attribute is missing, so a field with empty text, or one of an unknown
  // type, must still write value="".
  std::u16string Write() const {
    XmlTag element("Root");
    EXPECT_EQ(WriteStructToXml(bytes, table, element), 0);
    EXPECT_EQ(element.Children.size(), 1u);
    return element.Children[0]->Attributes.at("value");
  }

  StructFieldDescriptor table[2];
  // Aligned to 8 so that the 64-bit integer types can sit at the start of the buffer.
  alignas(8) uint8_t bytes[24];
};

// Builds the image of the whole buffer from its expected first bytes: {7, 8, 255} becomes those
// three and 21 bytes of 0xAA. Comparing all 24 bytes makes a write past the field visible.
std::vector<uint8_t> Padded(std::vector<uint8_t> head) {
  head.resize(24, 0xAA);
  return head;
}

// Low byte first, so U+4E2D becomes 2D 4E, the layout of a char16_t array in memory on a
// little-endian host.
std::vector<uint8_t> Le16(const std::u16string& units) {
  std::vector<uint8_t> out;
  for (char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

template <typename T>
std::vector<uint8_t> Scalar(T value) {
  // Copies the value's own memory, so the bytes follow the host's order. On a little-endian host
  // the 16-bit value 2024, 0x07E8, gives 232 and 7, as the byte array cases expect.
  std::vector<uint8_t> out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

// `field` holds the first bytes of the buffer and may be shorter than `size`; what it leaves out
// remains 0xAA.
struct WriteCase {
  const char* name;
  uint32_t type;
  uint32_t size;
  std::vector<uint8_t> field;
  std::u16string value;
};

TEST(StructXmlField, EachTypeWritesItsText) {
  // In the cases with a full array the byte after the field is 0xAA, not zero, so a writer that
  // looked only for a terminator would add characters to the text. The smallest int32 is spelled
  // as a subtraction because the literal 2147483648 does not fit an int.
  const WriteCase cases[] = {
      {"byte array", kFieldByteArray, 3, {1, 0, 255}, u"1 0 255"},
      {"year 2024 kept as two bytes", kFieldByteArray, 2, Scalar<uint16_t>(2024), u"232 7"},
      {"empty byte array", kFieldByteArray, 0, {}, u""},
      {"char array up to its NUL", kFieldCharArray, 8, {'a', 'b', 0, 'z'}, u"ab"},
      {"full char array without NUL stays inside", kFieldCharArray, 8,
       {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, u"abcdefgh"},
      {"char array bytes above 127 become one character each", kFieldCharArray, 4,
       {0xC3, 0xA9, 0}, u"\u00C3\u00A9"},
      {"UTF-16 array up to its zero unit", kFieldWideCharArray, 16, Le16(std::u16string(u"h\u00E9\u4E2D\0x", 5)),
       u"h\u00E9\u4E2D"},
      {"full UTF-16 array without terminator stays inside", kFieldWideCharArray, 8, Le16(u"abcd"),
       u"abcd"},
      {"int32", kFieldInt32, 4, Scalar<int32_t>(-2147483647 - 1), u"-2147483648"},
      {"uint32", kFieldUInt32, 4, Scalar<uint32_t>(4294967295u), u"4294967295"},
      {"zero integer", kFieldUInt32, 4, Scalar<uint32_t>(0), u"0"},
      {"int64 -1", kFieldInt64, 8, Scalar<int64_t>(-1), u"-1"},
      {"uint64 max", kFieldUInt64, 8, Scalar<uint64_t>(~0ull), u"18446744073709551615"},
      {"nested code without a table", kFieldNested, 4, {1, 2, 3, 4}, u""},
      {"unknown code", 9, 4, {1, 2, 3, 4}, u""},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    OneField f(c.type, c.size);
    f.Set(c.field);
    EXPECT_EQ(f.Write(), c.value);
  }
}

// `initial` sets the field before the read, which shows what a read leaves alone. When it is empty
// the field starts as 0xAA, so zeros expected there must have been written by the read.
struct ReadCase {
  const char* name;
  uint32_t type;
  uint32_t size;
  std::vector<uint8_t> initial;
  std::u16string value;
  std::vector<uint8_t> expected;  // the first bytes; the rest keep 0xAA
};

TEST(StructXmlField, EachTypeReadsItsText) {
  // The start value of several byte array cases: its three different bytes show which positions a
  // short text changes.
  const std::vector<uint8_t> one_zero_ff = {1, 0, 255};
  // The numeric types treat bad text differently from a missing value: "abc" stores 0 over the 7,
  // and "x" sets the first byte to 0 but leaves the second at 9. Range handling also depends on
  // the type: 99999999999 stops at 2147483647 in an int32, while "-1" wraps to 4294967295 in a
  // uint32 and "256" in a byte array keeps its low 8 bits, 0.
  const ReadCase cases[] = {
      {"byte array, all numbers", kFieldByteArray, 3, one_zero_ff, u"1 0 255", {1, 0, 255}},
      {"byte array, fewer numbers change the first bytes only", kFieldByteArray, 3, one_zero_ff, u"7 8",
       {7, 8, 255}},
      {"byte array, numbers keep their low 8 bits", kFieldByteArray, 3, one_zero_ff, u"256 -1", {0, 255, 255}},
      {"byte array, more numbers than bytes", kFieldByteArray, 2, {}, u"1 2 3 4", {1, 2}},
      {"byte array, text that is no number", kFieldByteArray, 2, {9, 9}, u"x", {0, 9}},
      {"byte array, empty text changes nothing", kFieldByteArray, 3, one_zero_ff, u"", {1, 0, 255}},
      {"byte array of size 0", kFieldByteArray, 0, {}, u"5", {}},
      {"year as two bytes", kFieldByteArray, 2, {}, u"232 7", Scalar<uint16_t>(2024)},
      {"char array padded with NUL", kFieldCharArray, 8, {}, u"ab", {'a', 'b', 0, 0, 0, 0, 0, 0}},
      {"char array from 10 characters keeps 8 and no NUL", kFieldCharArray, 8, {}, u"0123456789",
       {'0', '1', '2', '3', '4', '5', '6', '7'}},
      {"char array takes low bytes", kFieldCharArray, 3, {}, u"\u00E9\u0141", {0xE9, 0x41, 0}},
      {"UTF-16 array from 7 characters with terminator", kFieldWideCharArray, 16, {}, u"abcdefg",
       Le16(std::u16string(u"abcdefg\0", 8))},
      {"UTF-16 array from 8 characters without terminator", kFieldWideCharArray, 16, {}, u"abcdefgh",
       Le16(u"abcdefgh")},
      {"UTF-16 array from 12 characters keeps 8", kFieldWideCharArray, 16, {}, u"abcdefghijkl",
       Le16(u"abcdefgh")},
      {"UTF-16 array of odd size cut to its bytes", kFieldWideCharArray, 3, {}, u"\u4E2D\u6587", {0x2D, 0x4E, 0x87}},
      {"int32 with blanks, sign and trailing text", kFieldInt32, 4, {}, u"  -42xyz", Scalar<int32_t>(-42)},
      {"int32 clamps", kFieldInt32, 4, {}, u"99999999999", Scalar<int32_t>(2147483647)},
      {"int32 without digits", kFieldInt32, 4, Scalar<int32_t>(7), u"abc", Scalar<int32_t>(0)},
      {"uint32 minus one wraps", kFieldUInt32, 4, {}, u"-1", Scalar<uint32_t>(4294967295u)},
      {"int64 -1 sets every bit", kFieldInt64, 8, {}, u"-1", Scalar<int64_t>(-1)},
      {"uint64 max", kFieldUInt64, 8, {}, u"18446744073709551615", Scalar<uint64_t>(~0ull)},
      {"nested code without a table stays", kFieldNested, 4, {1, 2, 3, 4}, u"5", {1, 2, 3, 4}},
      {"unknown code stays", 12, 4, {1, 2, 3, 4}, u"5", {1, 2, 3, 4}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    OneField f(c.type, c.size);
    f.Set(c.initial);
    f.Read(c.value);
    // Compares the whole buffer, so both the field and the filler behind it are checked.
    EXPECT_EQ(f.Bytes(), Padded(c.expected));
  }
}

TEST(StructXmlField, FullFieldsWriteBackWhatWasRead) {
  // After this read the eight bytes hold no NUL and filler follows, so the write must stop by
  // size.
  OneField chars(kFieldCharArray, 8);
  chars.Read(u"0123456789");
  EXPECT_EQ(chars.Write(), u"01234567");

  OneField units(kFieldWideCharArray, 16);
  // Twelve units for a field of 16 bytes: the first eight stay, the two ideographs and "abcdef".
  units.Read(u"\u4E2D\u6587abcdefghij");
  EXPECT_EQ(units.Write(), u"\u4E2D\u6587abcdef");

  OneField wide(kFieldInt64, 8);
  wide.Read(u"-1");
  EXPECT_EQ(wide.Write(), u"-1");
}

TEST(StructXmlField, EveryByteValueSurvivesAWriteAndARead) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));

  // `out` starts with other text, so the comparison shows that the read replaces the string rather
  // than appending to it.
  struct Holder {
    std::string text;
  } in{all}, out{"old"};
  const StructFieldDescriptor table[] = {{"S", nullptr, offsetof(Holder, text), sizeof(std::string), kFieldString},
                                         {}};
  // The element is handed straight from the writer to the reader; the control characters among
  // these bytes never pass through a document on disk.
  XmlTag element("Root");
  WriteStructToXml(&in, table, element);
  ReadStructFromXml(&out, table, element);
  EXPECT_EQ(out.text, all);

  OneField bytes(kFieldByteArray, 16);
  // The zeros at the start and in the middle show that a byte array has no terminator: all 16
  // numbers are written and read back.
  std::vector<uint8_t> sample = {0, 1, 127, 128, 200, 255, 9, 10, 32, 13, 0, 0, 65, 66, 254, 3};
  bytes.Set(sample);
  std::u16string text = bytes.Write();
  OneField back(kFieldByteArray, 16);
  back.Read(text);
  // Both buffers started from the same filler, so comparing all 24 bytes also covers those behind
  // the field.
  EXPECT_EQ(back.Bytes(), bytes.Bytes());
}

// A record in the shape the scheduler keeps: scalars, a nested date table
// used by two fields, and a character array.
struct Date {
  uint32_t year;
  uint32_t month;
};
// `name` has no room for a NUL once it holds 8 characters, so tests that fill it compare by
// length.
struct Record {
  uint32_t pid;
  int32_t code;
  Date start;
  Date end;
  char name[8];
};
// Offsets count from the start of a Date, not of the structure around it, which lets one table
// serve several fields. The month of Record's `end` is found at offsetof(Record, end) plus
// offsetof(Date, month), 16 + 4 = 20.
const StructFieldDescriptor kDateTable[] = {
    {"Year", nullptr, offsetof(Date, year), 4, kFieldUInt32},
    {"Month", nullptr, offsetof(Date, month), 4, kFieldUInt32},
    {},
};
// The entry order sets the order of the written elements. Start and End point to the same nested
// table and differ only in name and offset.
const StructFieldDescriptor kRecordTable[] = {
    {"Pid", nullptr, offsetof(Record, pid), 4, kFieldUInt32},
    {"Code", nullptr, offsetof(Record, code), 4, kFieldInt32},
    {"Start", kDateTable, offsetof(Record, start), sizeof(Date), kFieldNested},
    {"End", kDateTable, offsetof(Record, end), sizeof(Date), kFieldNested},
    {"Name", nullptr, offsetof(Record, name), 8, kFieldCharArray},
    {},
};

// The structure behind the golden document pids.xml; a change to its table changes what that file
// must contain.
struct Pids {
  uint32_t wrapper;
  uint32_t task;
};
const StructFieldDescriptor kPidsTable[] = {
    {"WrapperPid", nullptr, offsetof(Pids, wrapper), 4, kFieldUInt32},
    {"TaskPid", nullptr, offsetof(Pids, task), 4, kFieldUInt32},
    {},
};

// Appends a child element `name`, with a "value" attribute unless null.
XmlTag* AddChild(XmlTag& parent, const char* name, const char16_t* value) {
  // The child is returned so that calls can nest: the result for "End" serves as the parent of
  // "Month".
  auto* child = new XmlTag(name);
  if (value != nullptr) child->Attributes["value"] = value;
  parent.AddChild(child);
  return child;
}

// Renders an element and everything below it on one line, such as "Root { N value=1 N value=2 }".
// One string comparison then checks names, values, nesting and the order of the children.
std::string Describe(const XmlTag& tag) {
  std::string out = tag.Name;
  for (const auto& [name, value] : tag.Attributes) out += " " + name + "=" + XmlTextToNarrow(value);
  if (!tag.Children.empty()) {
    out += " {";
    for (const XmlTag* child : tag.Children) {
      out += ' ';
      out += Describe(*child);
    }
    out += " }";
  }
  return out;
}

TEST(StructXmlWalk, WritesEveryEntryInTableOrderWithNestedTables) {
  Record r{1200, -3, {2024, 5}, {2025, 12}, "task"};
  XmlTag root("Root");
  // A child that is already there must stay in front, which shows that the write appends and does
  // not clear the element.
  root.AddChild(new XmlTag("Existing"));
  WriteStructToXml(&r, kRecordTable, root);
  EXPECT_EQ(Describe(root),
            "Root { Existing Pid value=1200 Code value=-3 Start { Year value=2024 Month value=5 }"
            " End { Year value=2025 Month value=12 } Name value=task }");
  // Each added child has to point back to this element, and so does the one that was there before.
  for (const XmlTag* child : root.Children) EXPECT_EQ(child->Parent, &root);
}

TEST(StructXmlWalk, ReadKeepsFieldsThatTheElementLacks) {
  // The element's own name appears in no table and has no effect on the read.
  XmlTag root("AnyName");
  AddChild(root, "Pid", u"77");
  AddChild(root, "Code", nullptr);  // no "value": stays
  // The End element carries only a Month, so the nested read changes end.month to 3 and leaves
  // end.year at 5.
  AddChild(*AddChild(root, "End", nullptr), "Month", u"3");
  AddChild(root, "Unnamed", u"1");
  AddChild(root, "Pid", u"88");  // only the first of a name counts

  // Each field starts with a different value, so a field that took another one's value would show.
  Record r{1, 2, {3, 4}, {5, 6}, "keep"};
  ReadStructFromXml(&r, kRecordTable, root);
  EXPECT_EQ(r.pid, 77u);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.start.year, 3u);
  EXPECT_EQ(r.start.month, 4u);
  EXPECT_EQ(r.end.year, 5u);
  EXPECT_EQ(r.end.month, 3u);
  EXPECT_STREQ(r.name, "keep");
}

TEST(StructXmlWalk, RepeatedNamesAndSharedOffsets) {
  // Writing goes by entry and gives two elements. Reading looks up by name, so the second N
  // element is never reached and its 2 is lost.
  const StructFieldDescriptor same_name[] = {
      {"N", nullptr, offsetof(Pids, wrapper), 4, kFieldUInt32},
      {"N", nullptr, offsetof(Pids, task), 4, kFieldUInt32},
      {},
  };
  Pids p{1, 2};
  XmlTag root("Root");
  WriteStructToXml(&p, same_name, root);
  EXPECT_EQ(Describe(root), "Root { N value=1 N value=2 }");
  Pids q{0, 0};
  ReadStructFromXml(&q, same_name, root);
  EXPECT_EQ(q.wrapper, 1u);
  EXPECT_EQ(q.task, 1u);  // both read the first element of the name

  // Both entries describe the first four bytes, so the write puts p.wrapper, which is 1, into both
  // elements.
  const StructFieldDescriptor same_offset[] = {
      {"First", nullptr, 0, 4, kFieldUInt32},
      {"Second", nullptr, 0, 4, kFieldUInt32},
      {},
  };
  XmlTag both("Root");
  WriteStructToXml(&p, same_offset, both);
  EXPECT_EQ(Describe(both), "Root { First value=1 Second value=1 }");
  both.Children[0]->Attributes["value"] = u"10";
  both.Children[1]->Attributes["value"] = u"20";
  ReadStructFromXml(&q, same_offset, both);
  // Entries are applied in table order: 10 is stored first and 20 then overwrites it.
  EXPECT_EQ(q.wrapper, 20u);  // the later entry's value stays
}

TEST(StructXmlWalk, EmptyTableTouchesNothing) {
  // The first entry already has a null name, so the walk ends before it does anything.
  const StructFieldDescriptor empty[] = {{}};
  Record r{1, 2, {3, 4}, {5, 6}, "x"};
  XmlTag root("Root");
  AddChild(root, "Pid", u"9");
  ReadStructFromXml(&r, empty, root);
  EXPECT_EQ(r.pid, 1u);
  WriteStructToXml(&r, empty, root);
  // Only the Pid child added above; the write contributed none.
  EXPECT_EQ(root.Children.size(), 1u);
}

// ---- documents on disk ----

class StructXmlFile : public ::testing::Test {
 protected:
  std::u16string Path(const std::string& name) const { return Wide(dir_ / name); }
  // Returns an empty string on success and otherwise the exit status with xmllint's messages, so
  // comparing with "" prints the cause of a failure. --noout suppresses the document itself, and
  // error_into_output puts the error text into the captured output.
  std::string Lint(const std::vector<std::string>& files) const {
    LinuxEx::RunProgramOptions options{.executable = "xmllint", .capture_output = true, .error_into_output = true};
    options.arguments.push_back("--noout");
    for (const std::string& f : files) options.arguments.push_back(dir_ / f);
    LinuxEx::RunProgramResult result = LinuxEx::RunProgram(options);
    return result.exit_status == 0 ? "" : "status " + std::to_string(result.exit_status) + ": " + result.output;
  }
  TempDir dir_;
};

TEST_F(StructXmlFile, SavesTheGoldenDocument) {
  ASSERT_FALSE(dir_.Path().empty());
  Pids p{1200, 1234};
  ASSERT_EQ(SaveStructToXmlFile(&p, kPidsTable, Path("pids.xml").c_str()), kStructFileOk);
  std::string golden = ReadAll(std::string(CORVANE_SOURCE_DIR) + "/enterprise/serialize/tests/data/pids.xml");
  ASSERT_FALSE(golden.empty());
  // Compares bytes, so the byte-order mark, line ends and indentation count as well as the values.
  EXPECT_EQ(ReadAll(dir_ / "pids.xml"), golden);

  // Zeros to start with, so the values checked below can only come from the file.
  Pids back{0, 0};
  ASSERT_EQ(LoadStructFromXmlFile(&back, kPidsTable, Path("pids.xml").c_str()), kStructFileOk);
  EXPECT_EQ(back.wrapper, 1200u);
  EXPECT_EQ(back.task, 1234u);
}

TEST_F(StructXmlFile, SavedDocumentsPassXmllint) {
  // The eight characters of the name fill the field without a NUL and include the five that XML
  // writes as entities. The pid is above the int32 range and shows that it stays unsigned.
  Record r{4000000000u, -1, {2024, 2}, {1999, 12}, {'<', '&', '"', '\'', '>', 'x', 'y', 'z'}};
  ASSERT_EQ(SaveStructToXmlFile(&r, kRecordTable, Path("record.xml").c_str()), kStructFileOk);
  // A table without fields still has to give a well-formed document, a Root element with nothing
  // in it.
  const StructFieldDescriptor empty[] = {{}};
  ASSERT_EQ(SaveStructToXmlFile(&r, empty, Path("empty.xml").c_str()), kStructFileOk);
  EXPECT_EQ(Lint({"record.xml", "empty.xml"}), "");
  EXPECT_EQ(ReadAll(dir_ / "empty.xml"), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Root>\r\n</Root>\r\n");

  Record back{};
  ASSERT_EQ(LoadStructFromXmlFile(&back, kRecordTable, Path("record.xml").c_str()), kStructFileOk);
  EXPECT_EQ(back.pid, r.pid);
  EXPECT_EQ(back.code, -1);
  EXPECT_EQ(back.end.year, 1999u);
  // Built with an explicit length, because the name has no NUL to stop at.
  EXPECT_EQ(std::string(back.name, 8), std::string(r.name, 8));
}

TEST_F(StructXmlFile, LoadsDocumentsWrittenByElementTree) {
  // Documents of another writer: other root names, single-quoted
  // declarations, missing attributes, elements no entry names, with and
  // without a byte-order mark.
  const std::string script = R"(
import sys, xml.etree.ElementTree as ET
out = sys.argv[1]
def save(name, root, bom):
    data = ET.tostring(root, encoding='utf-8', xml_declaration=True)
    with open(out + '/' + name, 'wb') as f:
        f.write((b'\xef\xbb\xbf' if bom else b'') + data)
root = ET.Element('Task')
ET.SubElement(root, 'Extra', value='x')
ET.SubElement(root, 'Pid', value='31')
start = ET.SubElement(root, 'Start')
ET.SubElement(start, 'Year', value='2030')
ET.SubElement(root, 'Name', value='caf\u00e9')
ET.SubElement(root, 'Code')
save('bom.xml', root, True)
save('plain.xml', root, False)
)";
  // The script receives the directory as sys.argv[1] and writes both files there.
  LinuxEx::RunProgramResult made = LinuxEx::RunProgram(
      {.executable = "python3", .arguments = {"-c", script, dir_.Path()}, .capture_error = true});
  ASSERT_EQ(made.exit_status, 0) << made.error_output;

  for (const char* name : {"bom.xml", "plain.xml"}) {
    SCOPED_TRACE(name);
    // The start values show what the documents leave out: Code has no attribute and stays 2, Start
    // has no Month and keeps 4, and End is missing, so its year stays 5.
    Record r{1, 2, {3, 4}, {5, 6}, "old"};
    ASSERT_EQ(LoadStructFromXmlFile(&r, kRecordTable, Path(name).c_str()), kStructFileOk);
    EXPECT_EQ(r.pid, 31u);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.start.year, 2030u);
    EXPECT_EQ(r.start.month, 4u);
    EXPECT_EQ(r.end.year, 5u);
    // Each character is cut to its low byte: U+00E9 gives the byte E9.
    EXPECT_STREQ(r.name, "caf\xE9");
  }
}

TEST_F(StructXmlFile, FailuresLeaveTheStructureAlone) {
  dir_.Write("empty.xml", "");
  // The value 5 comes before the mistake, the unclosed Pid. The structure must still be untouched,
  // so a load may not fill fields while it is parsing.
  dir_.Write("broken.xml", "<Root><Pid value=\"5\"></Root>");
  dir_.Write("text.xml", "no markup at all");
  // The first two paths cannot be opened; the other three files open but give no document, so they
  // yield the other result code.
  struct Case {
    const char* name;
    std::u16string path;
    int result;
  } cases[] = {
      {"missing file", Path("absent.xml"), kStructFileNotOpened},
      {"missing directory", Path("no/such/dir.xml"), kStructFileNotOpened},
      {"empty file", Path("empty.xml"), kStructFileUnreadable},
      {"broken XML", Path("broken.xml"), kStructFileUnreadable},
      {"not XML", Path("text.xml"), kStructFileUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh structure for each case, so a change made by one failed load cannot hide in the
    // next.
    Pids p{7, 8};
    EXPECT_EQ(LoadStructFromXmlFile(&p, kPidsTable, c.path.c_str()), c.result);
    EXPECT_EQ(p.wrapper, 7u);
    EXPECT_EQ(p.task, 8u);
  }
  Pids p{1, 2};
  EXPECT_EQ(SaveStructToXmlFile(&p, kPidsTable, Path("no/such/dir.xml").c_str()), kStructFileNotOpened);
  // A null name is reported like a file that cannot be opened, for saving and for loading alike.
  EXPECT_EQ(SaveStructToXmlFile(&p, kPidsTable, nullptr), kStructFileNotOpened);
  EXPECT_EQ(LoadStructFromXmlFile(&p, kPidsTable, nullptr), kStructFileNotOpened);
}

TEST_F(StructXmlFile, SaveReplacesTheWholeFile) {
  // The old content is longer than the new document, so a save that wrote over it without
  // shortening the file would leave a tail of x characters.
  dir_.Write("pids.xml", std::string(5000, 'x'));
  Pids p{1200, 1234};
  ASSERT_EQ(SaveStructToXmlFile(&p, kPidsTable, Path("pids.xml").c_str()), kStructFileOk);
  EXPECT_EQ(ReadAll(dir_ / "pids.xml"),
            ReadAll(std::string(CORVANE_SOURCE_DIR) + "/enterprise/serialize/tests/data/pids.xml"));
  // No temporary file stays beside it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.Path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
