/*
 * Checks how command lines are split into tokens under the POSIX and Windows rules, and how the
 * token enumerator and token errors behave. Split and FailingFunction reduce a call to a plain
 * value, a token list or a function name, so most cases are table rows. BashWords runs the real
 * shell on the same text, which gives the POSIX rules an independent reference, and a second table
 * pins the places where the two must differ.
 */
#include "core/common/cmdline_tokenizer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/common/message_catalog.h"
#include "core/common/token_error.h"

namespace {

using Common::kPosixCommandLine;
using Common::kWindowsCommandLine;
using Tokens = std::vector<std::u16string>;

// Makes one UTF-16 unit from each byte and decodes nothing, which is enough for the ASCII inputs
// here. Going through unsigned char keeps a byte such as 0xE9 from being sign-extended to 0xFFE9.
std::u16string Widen(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) out.push_back(c);
  return out;
}

Tokens Split(const std::u16string& line, int mode) {
  Tokens out;
  auto e = Common::TokenizeCommandLine(line.c_str(), mode);
  // HasToken is asked before each GetToken, because reading past the last token throws.
  for (; e->HasToken(); e->Next()) out.push_back(e->GetToken());
  return out;
}

// The function named by the error that tokenizing `line` throws.
std::string FailingFunction(const std::u16string& line, int mode) {
  try {
    (void)Common::TokenizeCommandLine(line.c_str(), mode);
  } catch (const Common::Error& e) {
    // Code, tag and message are the same for each failure, so they are checked here and the
    // callers compare only the function name. The error comes from the call itself, before a token
    // is read.
    EXPECT_EQ(e.Code(), 10u);
    EXPECT_EQ(e.Record()->tag_high, 0x126935B7u);
    EXPECT_EQ(e.Record()->Text(), Common::GetMessageTextW(1005));
    return e.Record()->function;
  }
  return "no error";
}

TEST(CommandLineTokenizer, PosixExamples) {
  struct Case {
    std::u16string line;
    Tokens tokens;
  };
  // An empty pair of quotes yields one empty token, while blanks alone yield none. Inside double
  // quotes a backslash disappears only before a backslash or a quote, so \$ keeps its backslash. A
  // quote directly after a closing quote becomes a literal one: 'it''s' gives it's.
  const Case cases[] = {
      {u"a  b", {u"a", u"b"}},
      {u"'a b'", {u"a b"}},
      {u"a\\ b", {u"a b"}},
      {u"'a\\b'", {u"a\\b"}},
      {u"a\"\\\"b\"", {u"a\"b"}},
      {u"\"\"", {u""}},
      {u"x\"y z\"w", {u"xy zw"}},
      {u"\"a\"\"b\"", {u"a\"b"}},
      {u"   ", {}},
      {u"", {}},
      {u"\tone\t two ", {u"one", u"two"}},
      {u"\"in \\\\ and \\$\"", {u"in \\ and \\$"}},
      {u"'it''s'", {u"it's"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.line, kPosixCommandLine), c.tokens);
  EXPECT_EQ(Common::TokenizeCommandLine(nullptr, kPosixCommandLine)->HasToken(), false);
}

TEST(CommandLineTokenizer, Errors) {
  EXPECT_EQ(FailingFunction(u"\"abc", kPosixCommandLine), "ReadUntilQuote");
  EXPECT_EQ(FailingFunction(u"\"", kPosixCommandLine), "ReadUntilQuote");
  EXPECT_EQ(FailingFunction(u"'abc", kPosixCommandLine), "ReadUntilQuote");
  // A backslash at the end has nothing to escape and fails in "Get"; an open quote of either kind
  // fails in "ReadUntilQuote".
  EXPECT_EQ(FailingFunction(u"abc\\", kPosixCommandLine), "Get");
  EXPECT_EQ(FailingFunction(u"a\\", kPosixCommandLine), "Get");
  EXPECT_EQ(FailingFunction(u"\"abc", kWindowsCommandLine), "ReadUntilQuote");
}

TEST(CommandLineTokenizer, WindowsRules) {
  struct Case {
    std::u16string line;
    Tokens tokens;
  };
  // Backslashes are special only in front of a double quote, where each pair gives one backslash
  // and an odd one left over makes the quote literal. Elsewhere, even at the end of the line, they
  // are ordinary characters.
  const Case cases[] = {
      {u"a\\", {u"a\\"}},
      {u"\\\"", {u"\""}},
      {u"a\\b c", {u"a\\b", u"c"}},
      {u"\"a\\\\\" b", {u"a\\", u"b"}},          // 2 backslashes: one, and the quote closes
      {u"a\\\\\\\"b", {u"a\\\"b"}},              // 3 backslashes: one and a literal quote
      {u"'a b'", {u"'a", u"b'"}},                // single quotes are ordinary
      {u"\"c:\\dir x\"", {u"c:\\dir x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.line, kWindowsCommandLine), c.tokens);
}

// Words as bash splits the same text (run with an argument vector).
Tokens BashWords(const std::string& line) {
  int fds[2];
  if (pipe(fds) != 0) return {u"pipe failed"};
  // The line goes into the script unquoted so that bash itself splits it. Each word is printed
  // with a zero byte after it, which keeps empty words and words with blanks apart.
  const std::string script = "for a in " + line + "; do printf '%s\\0' \"$a\"; done";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl("/bin/bash", "bash", "--norc", "--noprofile", "-c", script.c_str(), static_cast<char*>(nullptr));
    // Reached only when bash could not be started; _exit leaves the test program's exit handlers
    // and buffered output to the parent.
    _exit(127);
  }
  // The parent has to close its write end, otherwise the read loop never sees the end of the data.
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Tokens words;
  size_t start = 0;
  // The bytes "a", 0, "b c", 0 become the two words "a" and "b c".
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == 0) {
      words.push_back(Widen(out.substr(start, i - start)));
      start = i + 1;
    }
  }
  return words;
}

TEST(CommandLineTokenizer, AgreesWithBashWordSplitting) {
  // Inputs without expansions, so that bash only splits and removes quotes.
  const char* agree[] = {
      "a b c",
      "  lead and trail  ",
      "tab\there",
      "'single quoted'",
      "\"double quoted\"",
      "mid\"dle q\"uote",
      "a\\ b",
      "\\'not a quote",
      "'back\\slash in single'",
      "\"escaped \\\" quote\"",
      "\"escaped \\\\ backslash\"",
      "\"other \\x escape\"",
      "''",
      "\"\"",
      "x'y z'w",
      "'it'\\''s'",
      "--opt=\"a b\" --flag",
      "/usr/bin/prog \"/path with spaces/file\" -v",
      "\\\\",
      "'\"' \"'\"",
      "\\\"outside",
      "a\"b\\\"c\"d",
      "\"a b\"c d",
      "'a\"b'\\ c",
      "\"\" x",
      "'\\'",
      "\"a\\\\\"",
  };
  for (const char* line : agree) {
    EXPECT_EQ(Split(Widen(line), kPosixCommandLine), BashWords(line)) << line;
  }
  // Where the tokenizer deliberately differs from bash: a quote right after
  // a closing quote is a literal quote character (bash joins the two
  // quoted sections into one word without it).
  struct Differs {
    const char* line;
    Tokens tokenizer;
  };
  const Differs differs[] = {
      {"\"a\"\"b\"", {u"a\"b"}},
      {"'a''b'", {u"a'b"}},
      {"\"a\"'b'", {u"a'b"}},
  };
  // The second check keeps the table honest: for "a""b" bash gives ab, the tokenizer a"b. A row on
  // which both agreed would fail here.
  for (const auto& d : differs) {
    EXPECT_EQ(Split(Widen(d.line), kPosixCommandLine), d.tokenizer) << d.line;
    EXPECT_NE(BashWords(d.line), d.tokenizer) << d.line;
  }
}

TEST(TokenEnumerator, WalksAndRefusesPastTheEnd) {
  auto none = Common::MakeTokenEnumerator({});
  EXPECT_FALSE(none->HasToken());
  // Caught by hand because the fields of the error are examined; FAIL reports the case where
  // nothing was thrown.
  try {
    (void)none->GetToken();
    FAIL();
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.Code(), 11u);
    EXPECT_STREQ(e.Record()->function, "GetToken");
    EXPECT_EQ(e.Record()->line, 96u);
    EXPECT_EQ(e.Record()->tag_low, 0x61C5C1C0u);
  }
  auto one = Common::MakeTokenEnumerator({u"only"});
  EXPECT_EQ(one->GetToken(), u"only");
  one->Next();
  EXPECT_FALSE(one->HasToken());
  try {
    one->Next();
    FAIL();
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.Code(), 11u);
    EXPECT_STREQ(e.Record()->function, "Next");
    // Next and GetToken share the code but carry different tags, so the two failures can be told
    // apart.
    EXPECT_EQ(e.Record()->tag_low, 0x61C5C1C9u);
    EXPECT_EQ(e.Record()->tag_high, 0x37B0AAD5u);
  }
  EXPECT_FALSE(one->HasToken()) << "the failed Next left the position alone";
}

TEST(TokenError, CarriesTheToken) {
  Common::Error e = Common::MakeTokenError(Common::ErrorSite{1, 2, "core/x", "F", 3}, 25,
                                           u"The string resource is not found.", "IDS_MISSING");
  ASSERT_TRUE(e.Failed());
  EXPECT_EQ(e.Record()->Text(), u"The string resource is not found.");
  EXPECT_STREQ(e.Record()->AnsiParam("token"), "IDS_MISSING");
  EXPECT_STREQ(e.Record()->AnsiParam("$module"), "tbsetup_AgentVarro_lx_12420");
  // Names match as a whole, so "tokens" does not find "token", and asking for a text parameter as
  // a number gives 0.
  EXPECT_EQ(e.Record()->AnsiParam("tokens"), nullptr);
  EXPECT_EQ(e.Record()->ParamNames(), "token,$module");
  EXPECT_EQ(e.Record()->NumberParam("token"), 0u);
  Common::Error copy = e;
  copy.SetCause(Common::Error(Common::ErrorSite{}, 5));  // clones the shared record
  EXPECT_STREQ(copy.Record()->AnsiParam("token"), "IDS_MISSING");
  // Code 0 stands for success, so no failed error comes out even with a text and a token.
  EXPECT_FALSE(Common::MakeTokenError(Common::ErrorSite{}, 0, u"x", "y").Failed());
}

}  // namespace
