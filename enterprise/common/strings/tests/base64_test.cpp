/*
 * Checks the Base64 functions against a fixed table and against the system's base64 program on
 * pseudo-random buffers. Encode and Decode wrap the pointer-based functions so that the tests can
 * compare whole strings, with "<fail>" for a null end pointer. RunBase64 runs the program in a
 * child process, feeding it through one pipe and reading its answer from another. The generator
 * has a fixed seed, so a failing round can be repeated.
 */
#include "enterprise/common/strings/base64.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::u16string Encode(const std::string& bytes) {
  // Four units for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  std::u16string out((bytes.size() + 2) / 3 * 4, u'?');
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  char16_t* end = Common::Base64EncodeWide(b, b + bytes.size(), Common::kBase64Alphabet, true, out.data());
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

// The decoded bytes, or "<fail>".
std::string Decode(const std::u16string& text, bool padding_required = true) {
  // Three bytes for each full group of four units, and three more for a last group without
  // padding: "TWE" gets 0 + 3.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  uint8_t* end = Common::Base64DecodeWide(text.data(), text.data() + text.size(),
                                          Common::kBase64DecodeTable, padding_required, out.data());
  if (end == nullptr) return "<fail>";
  return std::string(out.begin(), out.begin() + (end - out.data()));
}

TEST(Base64, EncodeDecodeTable) {
  EXPECT_EQ(Encode("M"), u"TQ==");
  EXPECT_EQ(Encode("Ma"), u"TWE=");
  EXPECT_EQ(Encode("Man"), u"TWFu");
  EXPECT_EQ(Encode(""), u"");
  struct Case {
    std::u16string text;
    std::string bytes;
  };
  // Blanks and line breaks are accepted between units and after the padding. An incomplete group,
  // text behind the padding and units outside the alphabet fail.
  const Case cases[] = {
      {u"TWFu", "Man"},  {u"TW\r\nFu", "Man"}, {u"TQ=", "<fail>"},   {u"TQ==x", "<fail>"},
      {u"TQ== ", "M"},   {u"TQ", "<fail>"},    {u"TWE=", "Ma"},      {u"T Q = =", "M"},
      {u"", ""},         {u"=", "<fail>"},     {u"T===", "<fail>"},  {u"TWFu\u00e9", "<fail>"},
      {u"TW-u", "<fail>"}, {u"TQ==TQ==", "<fail>"}, {u"TWF", "<fail>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.bytes) << std::string(c.text.begin(), c.text.end());
  // Without required padding the leftover values still give bytes.
  EXPECT_EQ(Decode(u"TQ", false), "M");
  EXPECT_EQ(Decode(u"TWE", false), "Ma");
  EXPECT_EQ(Decode(u"T", false), "<fail>");
  EXPECT_EQ(Decode(u"TQ=", false), "M");
}

enum class Tool { kEncodeOneLine, kEncodeWrapped, kDecode };

std::string RunBase64(const std::string& input, Tool tool) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return "<pipe>";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The child must not keep in[1]: with a write end still open, its own read of standard input
    // would never see the end.
    close(in[0]); close(in[1]); close(out[0]); close(out[1]);
    if (tool == Tool::kDecode)
      execlp("base64", "base64", "-d", static_cast<char*>(nullptr));
    else if (tool == Tool::kEncodeWrapped)
      execlp("base64", "base64", static_cast<char*>(nullptr));  // lines of 76, LF-ended
    else
      execlp("base64", "base64", "-w", "0", static_cast<char*>(nullptr));
    // Reached only when execlp fails; the status 127 then fails the parent's check of the exit
    // status.
    _exit(127);
  }
  close(in[0]);
  // While the parent held this write end, its read loop below would never get the end of the
  // output.
  close(out[1]);
  // Inputs are small enough for the pipe buffer.
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Ends the child's input, on which base64 writes its remaining output and exits.
  close(in[1]);
  std::string result;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  // Waiting comes after the output is drained, since a child blocked on a full pipe would never
  // exit.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return result;
}

TEST(Base64, AgreesWithCoreutilsOnRandomBuffers) {
  std::mt19937 rng(12420);
  for (int round = 0; round < 24; ++round) {
    // Round 0 is the empty buffer, rounds 1 and 2 have 0 to 199 bytes and the later ones 1 to 200.
    std::string bytes(static_cast<size_t>(rng() % 200 + (round < 3 ? 0 : 1)) * (round ? 1 : 0), '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::u16string ours = Encode(bytes);
    const std::string theirs = RunBase64(bytes, Tool::kEncodeOneLine);
    EXPECT_EQ(std::string(ours.begin(), ours.end()), theirs) << "length " << bytes.size();
    EXPECT_EQ(RunBase64(theirs, Tool::kDecode), bytes);
    EXPECT_EQ(Decode(std::u16string(theirs.begin(), theirs.end())), bytes);
    // Line breaks between (and after) the groups are skipped.
    const std::string wrapped = RunBase64(bytes, Tool::kEncodeWrapped);
    EXPECT_EQ(Decode(std::u16string(wrapped.begin(), wrapped.end())), bytes) << "length " << bytes.size();
  }
}

}  // namespace
