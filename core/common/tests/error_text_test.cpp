/*
 * Pins the exact text made from an error chain, as UTF-16 through GetText and as UTF-8 through
 * FormatErrorText. A record gives a heading, then its tag, file, function and parameters behind "|
 * ", and a cause follows after a bare "|" line with a lowercase heading. Strings are compared
 * whole, so a change in order, spacing or number format shows up here.
 */
#include "core/common/error_text.h"

#include <gtest/gtest.h>

#include "core/common/error.h"
#include "core/common/message_catalog.h"

namespace {

using Common::Error;
using Common::ErrorSite;

TEST(ErrorText, GoldenTextOfAReadErrorWithItsPosixCause) {
  // The site lists the low tag first, but the text prints the high half first: 0x69d109ca and
  // 0xb3e2ba94 become 0x69d109cab3e2ba94. The decimal line number goes behind the file name.
  Error e(ErrorSite{0xb3e2ba94, 0x69d109ca, "core/common/zipopen", "Read", 74}, 0x40001,
          "Error occurred while reading the file.");
  e.AddPosixError(2);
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
}

TEST(ErrorText, SuccessAndRecordsWithoutLocation) {
  EXPECT_EQ(Error().GetText(), u"Success");
  // Null file and function names drop their lines, while the tag line stays even at zero.
  Error e(ErrorSite{0, 0, nullptr, nullptr, 0}, 0xE60004);
  EXPECT_EQ(e.GetText(), u"Error 0xe60004\n| line: 0x0\n| $module: tbsetup_AgentVarro_lx_12420");
  // With false the record is written as a cause, starting with a line break. The bare "|" line is
  // not part of it, so it comes from the code that walks the chain.
  EXPECT_EQ(Common::FormatErrorRecord(e, false),
            u"\n| error 0xe60004\n| line: 0x0\n| $module: tbsetup_AgentVarro_lx_12420");
}

TEST(ErrorText, MultiLineTextsAreIndented) {
  EXPECT_EQ(Common::IndentErrorLines(u"a\nb\nc"), u"a\n| b\n| c");
  // The prefix follows every line break, even a final one.
  EXPECT_EQ(Common::IndentErrorLines(u"\n"), u"\n| ");
  Error e(ErrorSite{1, 0, nullptr, nullptr, 0}, 5, u"first\nsecond\nthird");
  EXPECT_EQ(e.GetText(),
            u"Error 0x5: first\n| second\n| third\n| line: 0x1\n| $module: tbsetup_AgentVarro_lx_12420");
}

TEST(ErrorText, ParameterLines) {
  Error posix;
  posix.AddPosixError(13);
  // Numbers print in hex, 13 as 0xd, and strings as they are. The leading line break lets the
  // result be appended directly.
  EXPECT_EQ(Common::FormatErrorParam("code", posix), u"\n| code: 0xd");
  EXPECT_EQ(Common::FormatErrorParam("$module", posix), u"\n| $module: tbsetup_AgentVarro_lx_12420");
}

TEST(ErrorText, Utf8TextOfAChainAndOfSuccess) {
  Error e(ErrorSite{1, 0, nullptr, "Save", 0}, 0x40004, u"Kein Platz f\u00fcr \u00bbGr\u00f6\u00dfe\u00ab \u20ac");
  // This character is a surrogate pair in UTF-16 and must come out as one four-byte UTF-8
  // sequence.
  e.SetCause(Error(ErrorSite{2, 0, nullptr, nullptr, 0}, 6, u"\U0001F4BE voll"));
  // The literal is split before "e" because a hex escape takes in every hex digit that follows it.
  EXPECT_EQ(Common::FormatErrorText(e),
            "Error 0x40004: Kein Platz f\xC3\xBCr \xC2\xBBGr\xC3\xB6\xC3\x9F" "e\xC2\xAB \xE2\x82\xAC\n"
            "| line: 0x1\n"
            "| function: Save\n"
            "| $module: tbsetup_AgentVarro_lx_12420\n"
            "|\n"
            "| error 0x6: \xF0\x9F\x92\xBE voll\n"
            "| line: 0x2\n"
            "| $module: tbsetup_AgentVarro_lx_12420");
  EXPECT_EQ(Common::FormatErrorText(Error()), "Success");
}

TEST(ErrorText, ACauseWithCodeZeroEndsTheWalk) {
  Error e(ErrorSite{1, 0, nullptr, nullptr, 0}, 5);
  // Built by hand because the Error constructors give an empty handle for code 0.
  Common::ErrorRecord* zero = Common::AllocateErrorRecord(sizeof(Common::ErrorRecord),
                                                          &Common::kNoTextErrorOps, 0,
                                                          ErrorSite{2, 0, nullptr, nullptr, 0});
  ASSERT_NE(zero, nullptr);
  Common::AddErrorRecordRef(zero);
  Error zero_error = Error::FromRecord(zero);
  Error tail(ErrorSite{3, 0, nullptr, nullptr, 0}, 6);
  zero_error.SetCause(tail);
  // The chain is now 5, 0, 6. The walk stops at the 0, so neither it nor the 6 behind it leaves a
  // trace, not even a separator.
  e.SetCause(zero_error);
  EXPECT_EQ(e.GetText(), u"Error 0x5\n| line: 0x1\n| $module: tbsetup_AgentVarro_lx_12420");
}

}  // namespace
