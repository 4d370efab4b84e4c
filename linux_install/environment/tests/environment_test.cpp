/*
 * Runs the environment readers against tables of values, each put in place by ScopedVariable and
 * undone at the end of its scope. The base64url decoder is checked against fixed vectors, in its
 * lenient and strict modes, and against the output of the basenc tool. The log lines of
 * GetInjectedParameter are compared word for word.
 */
#include "linux_install/environment/environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "core/linex/run_program.h"
#include "enterprise/common/strings/base64.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"

namespace {

using testing::ElementsAre;

// Sets (or, with null, removes) an environment variable for one scope.
class ScopedVariable {
 public:
  // `name` is kept as a pointer, so it must outlive the object; the uses here pass literals.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied because the setenv or unsetenv that follows may invalidate the
    // pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  // Tells a variable that was set to "" from one that was not set, so that each is restored as it
  // was.
  bool had_ = false;
};

TEST(InjectedDataTest, FieldsByIndex) {
  // A missing field and an empty one look the same to the caller: index 3 of "aGk~x~y" and index 1
  // of "a~~c" both give "". The "incipiens" rows show that the mark counts as a prefix, with or
  // without a separator after it.
  struct Case {
    const char* data;  // null: unset
    unsigned index;
    std::string field;
  } cases[] = {
      {"aGk~x~y", 0, "aGk"},
      {"aGk~x~y", 1, "x"},
      {"aGk~x~y", 2, "y"},
      {"aGk~x~y", 3, ""},
      {"a~~c", 1, ""},
      {"a~~c", 2, "c"},
      {"a~", 1, ""},
      {"", 0, ""},
      {"incipiens~aGk", 0, ""},
      {"incipiens~aGk", 1, ""},
      {"incipiensaGk", 0, ""},
      {nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    ScopedVariable data("CORVANE_INJECTED_DATA", c.data);
    EXPECT_EQ(GetInjectedParameter(c.index), c.field)
        << (c.data ? c.data : "(unset)") << " [" << c.index << "]";
  }
}

TEST(InjectedDataTest, LogsTheQuestionAndTheAnswer) {
  SetupLogCapture log;
  {
    ScopedVariable data("CORVANE_INJECTED_DATA", "aGk~x");
    GetInjectedParameter(1);
  }
  {
    ScopedVariable data("CORVANE_INJECTED_DATA", "incipiens~x");
    GetInjectedParameter(0);
  }
  // Without data the function returns before its second message, so the last call leaves one line,
  // not two.
  EXPECT_THAT(log.Messages(), ElementsAre("GetInjectedParameter called for index 1, hasData: true",
                                          "GetInjectedParameter returning x for index 1",
                                          "GetInjectedParameter called for index 0, hasData: false"));
}

// The decoded bytes, or "<fail>".
std::string DecodeCore(const std::string& text, bool strict) {
  // Calls the core directly because Base64UrlDecode offers no strict mode. The size formula is the
  // same as there and gives one byte even for empty text.
  std::string out((text.size() * 3 + 6) / 4, '\0');
  auto* begin = reinterpret_cast<uint8_t*>(out.data());
  uint8_t* end = Common::Base64DecodeCore(begin, text.data(), text.data() + text.size(),
                                          Common::kBase64UrlDecodeTable, strict);
  return end ? out.substr(0, static_cast<size_t>(end - begin)) : "<fail>";
}

TEST(Base64UrlTest, Vectors) {
  // "aGk" carries 18 bits: 011010 000110 100100. The first 16 are 0x68 0x69, "hi", and the last
  // two are dropped. Strict mode refuses it for want of the "=", while whitespace after correct
  // padding passes in both modes. "-_-_" uses the two characters in which base64url differs from
  // plain base64.
  struct Case {
    std::string text;
    std::string lenient;  // Base64UrlDecode, not strict: failures give ""
    std::string strict;
  } cases[] = {
      {"aGk", "hi", "<fail>"},
      {"aGk=", "hi", "hi"},
      {"aG k\n", "hi", "<fail>"},
      {"aGk+", "", "<fail>"},
      {"aGk/", "", "<fail>"},
      {"aA", "h", "<fail>"},
      {"aA=", "h", "<fail>"},
      // A correctly padded two-value tail decodes in both modes.
      {"aA==", "h", "h"},
      {"aA===", "", "<fail>"},
      {"aGk==", "", "<fail>"},
      {"a", "", "<fail>"},
      {"=", "", "<fail>"},
      {"aGk=x", "", "<fail>"},
      {"aGk= \t\r\n", "hi", "hi"},
      {"-_-_", "\xfb\xff\xbf", "\xfb\xff\xbf"},
      {"aGk\xe9", "", "<fail>"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64UrlDecode(c.text), c.lenient) << c.text;
    EXPECT_EQ(DecodeCore(c.text, true), c.strict) << c.text;
  }
}

TEST(Base64UrlTest, AgreesWithBasencOnRandomBytes) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(20240601);
  // The lengths leave remainders 0, 1 and 2 when divided by 3, which covers tails with no, two and
  // one padding characters.
  for (size_t length : {1u, 2u, 3u, 4u, 5u, 31u, 64u, 301u}) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    std::string path = testing::TempDir() + "base64url_bytes";
    {
      std::ofstream out(path, std::ios::binary);
      out << bytes;
    }
    // -w0 turns off line wrapping, which would otherwise put newlines into the longer outputs.
    LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
        {.executable = "basenc", .arguments = {"--base64url", "-w0", path}, .capture_output = true});
    std::remove(path.c_str());
    ASSERT_EQ(r.exit_status, 0);
    std::string padded = r.output;
    // Without padding find gives npos, and substr then keeps the whole text.
    std::string bare = padded.substr(0, padded.find('='));
    EXPECT_EQ(Base64UrlDecode(padded), bytes) << padded;
    EXPECT_EQ(Base64UrlDecode(bare), bytes) << bare;
    EXPECT_EQ(DecodeCore(padded, true), bytes) << padded;
  }
}

TEST(SudoUidTest, OnlyKnownUsers) {
  // "65534" needs a user with that number in the password database. "4000000000" is within range,
  // so it is the lookup that must turn it down.
  struct Case {
    const char* value;
    unsigned uid;
  } cases[] = {
      {nullptr, 0}, {"", 0}, {"0", 0}, {"65534", 65534}, {"4000000000", 0},
      {"65534x", 0}, {"-1", 0}, {"abc", 0},
  };
  for (const Case& c : cases) {
    ScopedVariable sudo("SUDO_UID", c.value);
    EXPECT_EQ(GetSudoUid(), c.uid) << (c.value ? c.value : "(unset)");
  }
}

TEST(DisplayTest, AnyValueCounts) {
  {
    ScopedVariable display("DISPLAY", nullptr);
    EXPECT_FALSE(IsDisplayAvailable());
  }
  {
    ScopedVariable display("DISPLAY", "");
    EXPECT_TRUE(IsDisplayAvailable());
  }
}

}  // namespace
