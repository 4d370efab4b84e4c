// Error chains rendered as text, the "error" placeholder, and the byte-wise
// widening of 8-bit text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/common/error.h"
#include "processor/format/error_format.h"
#include "processor/format/message_format.h"
#include "processor/string.h"
#include "processor/tests/support/processor_test_support.h"

namespace {

using Processor::String;
using Processor::Variant;
using ProcessorTest::AssertionWatch;
using ProcessorTest::U16;

// A record kind with one UTF-16 parameter "path" (slot 0) and one number
// parameter "count" (held in the record's line field for the test).
const char16_t* PathWide(const Common::ErrorRecord* record, const char* name) {
  // Any other name gives null. A field known to neither function, such as "none" in the
  // placeholder test, then shows the 0 of CountNumber as "0 (0x0)".
  if (std::strcmp(name, "path") == 0) return static_cast<const char16_t*>(record->Resolve(record->Slots()[0]));
  return nullptr;
}
// The record is not read: "count" is always -1 turned into an unsigned 64-bit number, all bits
// set, so the text must show 18446744073709551615 and no minus sign.
uint64_t CountNumber(const Common::ErrorRecord*, const char* name) {
  return std::strcmp(name, "count") == 0 ? static_cast<uint64_t>(-1) : 0;
}
// The last function names the parameters to be listed in the rendered text. This kind also answers
// for "count", but does not list it, so only the path appears.
const Common::ErrorRecordOps kPathOps = {Common::ErrorOps::Destroy, Common::ErrorOps::Clone,
                                         Common::ErrorOps::WideText, CountNumber,
                                         Common::ErrorOps::ModuleOnly, PathWide,
                                         [](const Common::ErrorRecord*) { return std::string("path"); }};
// Same functions as above with a longer list; its order, count before path, is the order of the
// lines in the text.
const Common::ErrorRecordOps kCountOps = {Common::ErrorOps::Destroy, Common::ErrorOps::Clone,
                                          Common::ErrorOps::WideText, CountNumber,
                                          Common::ErrorOps::ModuleOnly, PathWide,
                                          [](const Common::ErrorRecord*) { return std::string("count,path"); }};

Common::Error PathError(const Common::ErrorRecordOps* kind, const char16_t* text, Common::ErrorCode code,
                        const char16_t* path, const char* function, const char* file, uint32_t line) {
  Common::ErrorRecordBuilder builder(kind, code, Common::ErrorSite{0x11, 0x22, file, function, line}, 1);
  builder.SetText(text);
  builder.SetParam(0, path);
  return builder.Build();
}

// A two-level chain made the way the system makes them.
Common::Error OpenFailure() {
  // The POSIX error becomes a second record under this one, with its own code and location. ENOENT
  // is the 2 shown there as "code = 2 (0x2)".
  Common::Error error(0x11, 0x22, "core/file/posix", "Open", 42, 0x40007, u"Cannot open the file.");
  error.AddPosixError(ENOENT);
  return error;
}

TEST(ErrorFormat, RendersAChainWithItsParametersAndCause) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  // The system's wording is taken at run time, since it belongs to the C library. Copying byte by
  // byte into 16-bit units is right as long as that wording is ASCII.
  const std::u16string posix(std::strerror(ENOENT), std::strerror(ENOENT) + std::strlen(std::strerror(ENOENT)));
  // Each level gives its message, a blank line, then indented lines for code, parameters and
  // place. Parameters are joined by a comma at the line end except after the last, and the cause
  // follows after another blank line. The place of AddPosixError is part of the expected text, so
  // a change to it shows here.
  EXPECT_EQ(U16(Processor::RenderError(OpenFailure())),
            u"Cannot open the file.\n"
            u"\n"
            u"    Error code: 0x40007\n"
            u"    $module = \"tbsetup_AgentVarro_lx_12420\"\n"
            u"    Open : core/file/posix(42)\n" +
                posix +
                u"\n"
                u"\n"
                u"    Error code: 0xFFF1\n"
                u"    code = 2 (0x2),\n"
                u"    $module = \"tbsetup_AgentVarro_lx_12420\"\n"
                u"    AddPosixError : core/common/error(339)");

  // The worked example: a one-line message, a text parameter and a location.
  EXPECT_EQ(U16(Processor::RenderError(PathError(&kPathOps, u"The store is locked.", 0x10040, u"/var/store",
                                                 "Open", "store", 12))),
            u"The store is locked.\n\n    Error code: 0x10040\n    path = \"/var/store\"\n    Open : store(12)");

  // A number parameter of -1, an empty text parameter.
  EXPECT_EQ(U16(Processor::RenderError(PathError(&kCountOps, u"", 0x40013, u"", "f", "g", 1))),
            u"The file or folder already exists.\n\n    Error code: 0x40013\n"
            u"    count = 18446744073709551615 (0xFFFFFFFFFFFFFFFF),\n    path = \n    f : g(1)");

  // The empty error.
  EXPECT_EQ(U16(Processor::RenderError(Common::Error())), u"\n\n    Error code: 0x0\n     : (0)");

  // The old text must be gone afterwards: this Format replaces the string, while the date formats
  // append to theirs.
  String out(u"old");
  const int32_t length = Processor::CreateErrorFormat()->Format(out, OpenFailure());
  EXPECT_EQ(length, out.length());
  EXPECT_EQ(out, Processor::RenderError(OpenFailure()));
}

TEST(ErrorFormat, CauseWithTheSuccessCodeIsLeftOut) {
  Common::Error error(1, 2, "file", "function", 3, 0x1234, "outer");
  // A cause with code 0 is dropped as a whole, with its message and the blank line that would
  // precede it, so the text ends at the outer error's place.
  error.SetCause(Common::Error(1, 2, "cause", "function", 4, 0));
  EXPECT_EQ(U16(Processor::RenderError(error)), u"outer\n\n    Error code: 0x1234\n    $module = "
                                                u"\"tbsetup_AgentVarro_lx_12420\"\n    function : file(3)");
}

TEST(ErrorFormat, PlaceholderStyles) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  // The tag case below joins the two halves set by PathError, 0x22 as the high 32 bits and 0x11 as
  // the low ones, into 0x2200000011.
  const Common::Error error = PathError(&kPathOps, u"Locked.", 0x10040, u"/var/store", "Open", "store", 12);
  const Variant argument = Variant::FromError(error);
  // A missing style and an unknown one both give empty text and no assertion. The plain {0} is
  // different: it renders the error in full.
  struct Case {
    const char16_t* pattern;
    std::u16string text;
  } cases[] = {
      {u"[{0,error,full}]", std::u16string(u"[").append(U16(Processor::RenderError(error))).append(u"]")},
      {u"[{0,error,code}]", u"[0x10040]"},
      {u"[{0,error,tag}]", u"[0x2200000011]"},
      {u"[{0,error,message}]", u"[Locked.]"},
      {u"[{0,error,field,path}]", u"[/var/store]"},
      {u"[{0,error,field,none}]", u"[0 (0x0)]"},
      {u"[{0,error}]", u"[]"},
      {u"[{0,error,other}]", u"[]"},
      {u"[{0}]", std::u16string(u"[").append(U16(Processor::RenderError(error))).append(u"]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ProcessorTest::Utf8(icu::UnicodeString(c.pattern)));
    // A new watch for each case starts the count at zero, so an assertion is charged to the
    // pattern that raised it.
    AssertionWatch watch;
    EXPECT_EQ(U16(Processor::FormatMessage(c.pattern, &argument, 1)), c.text);
    EXPECT_EQ(watch.Count(), 0);
  }
  AssertionWatch watch;
  // An argument of another type is a caller's mistake: one assertion is raised, the placeholder
  // comes out empty and the text around it is kept.
  const Variant number = Variant::Long(5);
  EXPECT_EQ(U16(Processor::FormatMessage(u"[{0,error,full}]", &number, 1)), u"[]");
  EXPECT_EQ(watch.Count(), 1);
  EXPECT_EQ(ProcessorTest::LastAssertion(),
            "Assertion failed: a->GetType() == Variant::TError, file processor/format/form_err, line 192");
  // A code without its own text uses the standard one of the file codes.
  const Variant bare = Variant::FromError(Common::Error(1, 2, "f", "g", 3, 0x40014));
  EXPECT_EQ(U16(Processor::FormatMessage(u"{0,error,message}", &bare, 1)), u"Access to the file is denied.");
}

TEST(WidenToU16Buffer, WidensEachByte) {
  // 0xE9 does not fit a signed char, hence the cast. It must widen to 0x00E9; extending the sign
  // would give 0xFFE9.
  const char bytes[] = {0x41, static_cast<char>(0xE9)};
  std::unique_ptr<char16_t[]> wide(Processor::WidenToU16Buffer(bytes, 2));
  ASSERT_NE(wide, nullptr);
  // Comparing three units for two bytes includes the terminating zero, which the length passed in
  // does not count.
  EXPECT_EQ(std::u16string(wide.get(), 3), std::u16string(u"\u0041\u00E9\0", 3));
  // Length 0 still gives an allocated buffer holding only the terminator, and the caller frees it
  // with delete[] as for any other.
  std::unique_ptr<char16_t[]> empty(Processor::WidenToU16Buffer("", 0));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  EXPECT_EQ(Processor::WidenToU16Buffer(nullptr, 3), nullptr);
  // With the terminator, SIZE_MAX units would wrap to 0. The call has to throw and not allocate a
  // tiny buffer.
  EXPECT_THROW(Processor::WidenToU16Buffer(bytes, SIZE_MAX), std::bad_alloc);
}

}  // namespace
