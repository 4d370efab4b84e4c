/*
 * Pins the byte format in which error chains travel between processes, and how the reader treats
 * damaged input. Errors are serialized and compared with literal bytes, or streams are put
 * together by hand with the Stream builder and rebuilt into errors. A stream is one format byte
 * followed by records, each holding a code, a tag, a text, named parameters and a closing zero
 * byte. The reader keeps the whole records in front of the first bad one, which many cases check
 * by counting.
 */
#include "core/common/error_serialization.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "core/common/error.h"

namespace {

using Common::Error;
using Common::ErrorSite;

// The caller owns the array that Serialize returns, hence the unique_ptr. The size is passed on
// explicitly because the bytes contain zeros.
std::string Serialized(const Error& e) {
  size_t size = 0;
  std::unique_ptr<unsigned char[]> bytes(e.Serialize(&size));
  return std::string(reinterpret_cast<const char*>(bytes.get()), size);
}

Error Rebuilt(const std::string& bytes) { return Error::Deserialize(bytes.data(), bytes.size()); }

// Writes streams by hand, entry by entry, for the reader's cases.
struct Stream {
  // The format byte that opens a stream, written once and not per record.
  std::string bytes{"\x01", 1};
  // Appends the low n bytes of v, lowest first: Le(5, 4) gives 05 00 00 00. A smaller n than the
  // field needs is how the cases below cut a value short.
  Stream& Le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  // Writes the head of a record and leaves it open; parameters may follow, and End has to close
  // it.
  Stream& Record(uint32_t code, uint64_t tag, const std::string& text) {
    Le(code, 4).Le(tag, 8);
    bytes += text;
    bytes.push_back(0);
    return *this;
  }
  // The type byte is a free argument, so a case can also write one that the reader does not know.
  Stream& Text(const std::string& name, char type, const std::string& value) {
    bytes += name;
    bytes.push_back(0);
    bytes.push_back(type);
    bytes += value;
    bytes.push_back(0);
    return *this;
  }
  // A number has a fixed width of eight bytes and no closing zero, since its own bytes may be
  // zero.
  Stream& Number(const std::string& name, uint64_t value) {
    bytes += name;
    bytes.push_back(0);
    bytes.push_back('N');
    return Le(value, 8);
  }
  // The closing byte stands where the next parameter name would begin, so it reads as an empty
  // name.
  Stream& End() {
    bytes.push_back(0);
    return *this;
  }
};

// Takes the length from the array, so zero bytes inside the literal survive; a plain conversion
// would stop at the first one.
#define S(literal) std::string(literal, sizeof(literal) - 1)

TEST(ErrorSerialization, GoldenBytesOfATwoRecordChain) {
  Error e(ErrorSite{0x11223344, 0x55667788, "core/x", "Fn", 42}, 0x40001, "bad");
  e.AddPosixError(2);
  const std::string expected =
      S("\x01"
        "\x01\x00\x04\x00" "\x44\x33\x22\x11\x88\x77\x66\x55" "bad\0"
        "$module\0A" "tbsetup_AgentVarro_lx_12420\0"
        "$file\0A" "core/x\0"
        "$func\0A" "Fn\0"
        "$line\0N" "\x2a\0\0\0\0\0\0\0"
        "\0"
        "\xf1\xff\x00\x00" "\x11\xb9\xed\x64\xbd\xfd\x28\xbd" "No such file or directory\0"
        "code\0N" "\x02\0\0\0\0\0\0\0"
        "$module\0A" "tbsetup_AgentVarro_lx_12420\0"
        "$file\0A" "core/common/error\0"
        "$func\0A" "AddPosixError\0"
        "$line\0N" "\x53\x01\0\0\0\0\0\0"
        "\0");
  EXPECT_EQ(Serialized(e), expected);
}

TEST(ErrorSerialization, AStreamWrittenElsewhereRebuildsToItsText) {
  // A read error with its POSIX cause as another process sends it.
  const std::string bytes = Stream()
                                .Record(0x40001, 0x69d109cab3e2ba94, "Error occurred while reading the file.")
                                .Text("$module", 'A', "tbsetup_AgentVarro_lx_12420")
                                .Text("$file", 'A', "core/common/zipopen")
                                .Text("$func", 'A', "Read")
                                .Number("$line", 74)
                                .End()
                                .Record(0xfff1, 0xbd28fdbd64edb911, "No such file or directory")
                                .Number("code", 2)
                                .Text("$module", 'A', "tbsetup_AgentVarro_lx_12420")
                                .Text("$file", 'A', "core/common/error")
                                .Text("$func", 'A', "AddPosixError")
                                .Number("$line", 339)
                                .End()
                                .bytes;
  const Error e = Rebuilt(bytes);
  // The location entries are folded into the file and function lines, while $module and code stay
  // in the parameter list. Numbers there are printed in hexadecimal, the line number in decimal.
  EXPECT_EQ(e.GetText(),
            u"Error 0x40001: Error occurred while reading the file.\n"
            u"| line: 0x69d109cab3e2ba94\n"
            u"| file: core/common/zipopen:74\n"
            u"| function: Read\n"
            u"| $module: tbsetup_AgentVarro_lx_12420\n"
            u"|\n"
            u"| error 0xfff1: No such file or directory\n"
            u"| line: 0xbd28fdbd64edb911\n"
            u"| file: core/common/error:339\n"
            u"| function: AddPosixError\n"
            u"| code: 0x2\n"
            u"| $module: tbsetup_AgentVarro_lx_12420");
  EXPECT_EQ(Serialized(e), bytes) << "the rebuilt chain writes the same bytes";
}

TEST(ErrorSerialization, WideTextsAndParametersTravelAsUtf8) {
  Error e(ErrorSite{1, 2, nullptr, nullptr, 0}, 7, u"caf\u00e9 \U0001F600");
  // The last character takes two UTF-16 units in memory but a single four-byte UTF-8 sequence in
  // the stream. Writing each surrogate on its own would give different bytes.
  const std::string expected = S("\x01" "\x07\0\0\0" "\x01\0\0\0\x02\0\0\0"
                                 "caf\xc3\xa9 \xf0\x9f\x98\x80\0"
                                 "$module\0A" "tbsetup_AgentVarro_lx_12420\0"
                                 "\0");
  EXPECT_EQ(Serialized(e), expected) << "no location entries without a location";
}

TEST(ErrorSerialization, EmptyChainAndShortInput) {
  EXPECT_EQ(Serialized(Error()), S("\x01"));
  EXPECT_FALSE(Rebuilt(S("\x01")).Failed());
  EXPECT_FALSE(Rebuilt("").Failed());
  // Twelve bytes hold a code and most of a tag: never a record.
  Stream s;
  // One format byte, four of the code and seven of the tag: one byte short of a complete tag.
  s.Le(5, 4).Le(0, 7);
  ASSERT_EQ(s.bytes.size(), 12u);
  EXPECT_FALSE(Rebuilt(s.bytes).Failed());
  EXPECT_FALSE(Rebuilt(Stream().Record(0, 1, "x").End().bytes).Failed()) << "code 0";
  std::string wrong_format = Stream().Record(5, 1, "x").End().bytes;
  // A well-formed record does not help when the format byte is not 1.
  wrong_format[0] = 2;
  EXPECT_FALSE(Rebuilt(wrong_format).Failed());
}

TEST(ErrorSerialization, ChainRoundTrips) {
  Error posix(ErrorSite{9, 8, "core/a", "Inner", 5}, 0x30002, u"inner \u2013 text");
  posix.AddPosixError(13);
  Error outer(ErrorSite{0xdeadbeef, 0xfeedface, "core/b", "Outer", 70000}, 0x40001, "outer\nline");
  outer.SetCause(posix);

  const std::string bytes = Serialized(outer);
  Error back = Rebuilt(bytes);
  ASSERT_TRUE(back.Failed());
  EXPECT_EQ(Serialized(back), bytes);
  EXPECT_EQ(back.GetText(), outer.GetText());

  const Common::ErrorRecord* r = back.Record();
  EXPECT_EQ(r->kind, &Common::kGenericErrorOps);
  EXPECT_EQ(r->line, 70000u);
  EXPECT_STREQ(r->file, "core/b");
  // Compares the pointers, not the texts: the rebuilt record must refer to the shared interned
  // string.
  EXPECT_EQ(r->file, Common::InternErrorLocation("core/b")) << "interned";
  EXPECT_EQ(r->tag_low, 0xdeadbeefu);
  EXPECT_EQ(r->tag_high, 0xfeedfaceu);
  ASSERT_NE(r->next, nullptr);
  ASSERT_NE(r->next->next, nullptr);
  const Common::ErrorRecord* p = r->next->next;
  EXPECT_EQ(p->code, 0xFFF1u);
  EXPECT_EQ(p->NumberParam("code"), 13u);
  EXPECT_EQ(p->AnsiParam("code"), nullptr) << "typed lookups answer their own type only";
  // The location entries of the stream went into the record's own fields and no longer appear
  // among the parameters.
  EXPECT_EQ(p->ParamNames(), "code,$module");
  EXPECT_EQ(p->next, nullptr);

  // A copy of a rebuilt chain shares it; the clone of a rebuilt record is whole.
  Error copy = back;
  // Changing the cause of a copy must give the copy its own record; the chain still held by back
  // keeps its next record.
  copy.SetCause(Error());
  EXPECT_EQ(copy.Record()->next, nullptr);
  EXPECT_NE(back.Record()->next, nullptr);
  EXPECT_STREQ(copy.Record()->AnsiParam("$module"), "tbsetup_AgentVarro_lx_12420");
}

TEST(ErrorSerialization, ReaderCases) {
  const uint64_t tag = 0x0102030405060708;
  // The last field is the number of records that survive. A bad record is dropped whole together
  // with what follows it, so a fault in the first one leaves 0.
  struct Case {
    const char* name;
    std::string bytes;
    int records;
  };
  const std::string good = Stream().Record(5, tag, "one").Text("$module", 'A', "m").End().bytes;
  std::string second_cut = Stream().Record(5, tag, "one").End().Record(6, tag, "two").Text("p", 'A', "v").End().bytes;
  // Removes the value "v", its zero byte and the closing byte, so the second record ends right
  // after a type byte.
  second_cut.resize(second_cut.size() - 3);
  std::string bad_text = Stream().Record(5, tag, "one").End().bytes;
  // Skips the second stream's format byte, which may stand only at the very start. In the text, C3
  // announces a continuation byte and 28 is not one.
  bad_text += Stream().Record(6, tag, "\xc3\x28").End().bytes.substr(1);
  // The overlong bytes C0 AF would decode to "/" in a lax reader. A comma is refused in a name
  // because ParamNames joins the names with commas. The trailing bytes number eleven, one fewer
  // than a code and a tag take.
  const Case cases[] = {
      {"one record", good, 1},
      {"second record cut in the middle", second_cut, 1},
      {"text that is not UTF-8 ends the chain", bad_text, 1},
      {"overlong text ends the chain", Stream().Record(5, tag, "\xc0\xaf").End().bytes, 0},
      {"unknown type byte", Stream().Record(5, tag, "t").Text("p", 'X', "v").End().bytes, 0},
      {"'W' value that is not UTF-8", Stream().Record(5, tag, "t").Text("p", 'W', "\xff").End().bytes, 0},
      {"missing closing byte", Stream().Record(5, tag, "t").Text("p", 'A', "v").bytes, 0},
      {"number cut short", Stream().Record(5, tag, "t").Le('p', 1).Le(0, 1).Le('N', 1).Le(1, 4).bytes, 0},
      {"name with a comma", Stream().Record(5, tag, "t").Number("$line,x", 1).End().bytes, 0},
      {"name without a type", Stream().Record(5, tag, "t").Le('p', 1).Le(0, 1).bytes, 0},
      {"text without its 0 byte", S("\x01\x05\0\0\0\x08\x07\x06\x05\x04\x03\x02\x01xyz"), 0},
      {"trailing bytes too short for a record",
       Stream().Record(5, tag, "one").End().Le(6, 4).Le(0, 7).bytes, 1},
      {"a following code of 0 ends the chain",
       Stream().Record(5, tag, "one").End().Record(0, tag, "two").End().bytes, 1},
  };
  for (const Case& c : cases) {
    Error e = Rebuilt(c.bytes);
    int n = 0;
    for (const Common::ErrorRecord* r = e.Record(); r; r = r->next) ++n;
    EXPECT_EQ(n, c.records) << c.name;
  }
}

TEST(ErrorSerialization, ReservedNamesAndParameters) {
  const std::string bytes = Stream()
                                .Record(5, 1, "t")
                                .Text("$file", 'W', "not the location")
                                .Number("$line", 0x100000005ull)
                                .Text("$func", 'A', "Fn")
                                .Text("$module", 'A', "elsewhere")
                                .Text("path", 'W', "/tmp/\xc3\xa9")
                                .Number("count", 0x1122334455667788ull)
                                .End()
                                .bytes;
  Error e = Rebuilt(bytes);
  ASSERT_TRUE(e.Failed());
  const Common::ErrorRecord* r = e.Record();
  // A "$file" of type 'W' is not taken as the location; it stays an ordinary parameter and is
  // found by WideParam below.
  EXPECT_EQ(r->file, nullptr);
  EXPECT_STREQ(r->function, "Fn");
  EXPECT_EQ(r->line, 5u) << "the low 32 bits of $line";
  // The names keep the order of the stream; $line and $func are absent because they became fields.
  EXPECT_EQ(r->ParamNames(), "$file,$module,path,count");
  EXPECT_EQ(std::u16string(r->WideParam("$file")), u"not the location");
  EXPECT_STREQ(r->AnsiParam("$module"), "elsewhere") << "the module the stream carried";
  EXPECT_EQ(std::u16string(r->WideParam("path")), u"/tmp/\u00e9");
  EXPECT_EQ(r->NumberParam("count"), 0x1122334455667788ull);
  // Lookups compare whole names: neither a prefix such as "pat" nor an empty name finds anything.
  EXPECT_EQ(r->NumberParam("pat"), 0u);
  EXPECT_EQ(r->AnsiParam(""), nullptr);
  EXPECT_EQ(r->AnsiParam("$modul"), nullptr);

  // No location at all: none comes back.
  Error bare = Rebuilt(Stream().Record(5, 1, "").End().bytes);
  ASSERT_TRUE(bare.Failed());
  EXPECT_EQ(bare.Record()->file, nullptr);
  EXPECT_EQ(bare.Record()->function, nullptr);
  EXPECT_EQ(bare.Record()->line, 0u);
  EXPECT_EQ(bare.Record()->Text(), u"");
  EXPECT_EQ(bare.Record()->ParamNames(), "");
}

TEST(ErrorSerialization, RandomDamageNeverCrashes) {
  Error e(ErrorSite{1, 2, "core/r", "R", 3}, 0x50005, u"text \U0001F600");
  e.AddPosixError(5);
  const std::string bytes = Serialized(e);
  // The fixed seed gives the same damage in each run, so a crash can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    // The kept length runs from 0 to the full size, so both an empty and an uncut stream can
    // occur.
    std::string damaged = bytes.substr(0, rng() % (bytes.size() + 1));
    // Odd rounds also overwrite one byte, even rounds only shorten. The empty case is left out
    // because the index is taken modulo the size.
    if (!damaged.empty() && round % 2) damaged[rng() % damaged.size()] = static_cast<char>(rng());
    // Any outcome is accepted; formatting and serializing the result make sure that whatever was
    // rebuilt can be walked to its end.
    Error back = Rebuilt(damaged);
    (void)back.GetText();
    (void)Serialized(back);
  }
}

TEST(DynamicBuffer, AppendsGrowsAndOverwrites) {
  Common::DynamicBuffer b;
  EXPECT_EQ(b.Size(), 0u);
  b.WriteAt(0, "", 0);  // nothing to overwrite in an empty buffer
  // WriteAt only overwrites existing bytes and does not extend the buffer, so the size stays 0.
  b.WriteAt(0, "x", 1);
  EXPECT_EQ(b.Size(), 0u);
  EXPECT_TRUE(b.Append("abc", 3));
  // A null source appends that many zero bytes, which the last check reads back after "aZc".
  EXPECT_TRUE(b.Append(nullptr, 2));
  std::string big(1000, 'x');
  EXPECT_TRUE(b.Append(big.data(), big.size()));
  b.WriteAt(1, "Z", 1);
  // 3 + 2 + 1000 bytes were appended; the overwrite of "b" added none.
  ASSERT_EQ(b.Size(), 1005u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Data()), 5), S("aZc\0\0"));
}

}  // namespace
