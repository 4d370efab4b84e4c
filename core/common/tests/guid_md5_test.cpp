/*
 * Checks MD5 digests, hex formatting, GUIDs and random bytes against fixed values, the md5sum tool
 * and a kernel that refuses to help. Hex and Md5 turn data into a lowercase digest string, which
 * is compared with known digests, with the same data fed in pieces, and with the output of the
 * tool. GUID creation depends on the kernel's random bytes, so both are also run in a child where
 * getrandom is refused. The test data comes from fixed seeds, so a failing input can be repeated.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <random>
#include <set>
#include <string>

#include "core/common/guid.h"
#include "core/common/hex_byte.h"
#include "core/common/md5.h"
#include "core/common/random.h"
#include "core/common/tests/syscall_refusal.h"

namespace {

std::string Hex(const uint8_t* digest) {
  std::string out;
  for (int i = 0; i < 16; ++i) {
    char two[3];
    // The terminator is needed because the append below reads a C string; two digits and the zero
    // fill the three bytes.
    Common::FormatHexByte(two, digest[i], Common::kHexTerminate);
    out += two;
  }
  // FormatHexByte writes upper-case digits, the expected digests are lower case.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Md5(const std::string& data) {
  Common::MD5Context ctx;
  Common::MD5Init(&ctx);
  Common::MD5Update(&ctx, data.data(), data.size());
  uint8_t digest[16];
  Common::MD5Final(&ctx, digest);
  return Hex(digest);
}

// The 62-character input leaves no room for padding in its 64-byte block, and the 80-digit one is
// itself longer than a block.
TEST(MD5, Rfc1321TestSuite) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : suite) EXPECT_EQ(Md5(input), digest) << input;
}

TEST(MD5, PiecesOfAnySizeGiveTheSameDigest) {
  std::mt19937 rng(1);
  std::string data(1000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  const std::string whole = Md5(data);
  for (int round = 0; round < 50; ++round) {
    Common::MD5Context ctx;
    Common::MD5Init(&ctx);
    size_t at = 0;
    while (at < data.size()) {
      // Pieces run from 0 to 129 bytes, so they can leave a 64-byte block partly filled, complete
      // it, or span more than one. A draw of 0 makes no progress and the loop draws again.
      const size_t n = std::min<size_t>(rng() % 130, data.size() - at);
      Common::MD5Update(&ctx, data.data() + at, n);
      at += n;
      // An empty piece, as from an empty buffer with no storage.
      Common::MD5Update(&ctx, nullptr, 0);
    }
    uint8_t digest[16];
    Common::MD5Final(&ctx, digest);
    ASSERT_EQ(Hex(digest), whole);
    // Every byte of the context must be zero after MD5Final, so another digest has to start with
    // MD5Init.
    const auto* raw = reinterpret_cast<const unsigned char*>(&ctx);
    EXPECT_EQ(std::count(raw, raw + sizeof ctx, 0), static_cast<long>(sizeof ctx)) << "context cleared";
  }
}

// Writes the data to a temporary file, runs md5sum on it and answers the first 32 characters of
// its output, the digest ahead of the file name. If the tool cannot be started the result is empty
// and the caller's comparison fails.
std::string Md5sum(const std::string& data) {
  // A writable array, since mkstemp replaces the X characters in place.
  char path[] = "/tmp/corvane-md5-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "<mkstemp>";
  EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execlp("md5sum", "md5sum", path, static_cast<char*>(nullptr));
    // Reached when execlp fails; _exit keeps the child from running the test program's exit
    // handlers.
    _exit(127);
  }
  // While the parent holds the write end, read would not report the end of the output. Reading
  // comes before waitpid so that the child cannot block on a full pipe.
  close(out[1]);
  std::string result;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  unlink(path);
  return result.substr(0, 32);
}

TEST(MD5, AgreesWithMd5sum) {
  std::mt19937 rng(12420);
  // Padding takes one byte plus an eight-byte length: 55 + 9 = 64 just fits a block, 56 needs
  // another. 119 and 120 repeat this edge one block later, as 119 + 9 = 128.
  for (size_t length : {0u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 4096u, 100003u}) {
    std::string data(length, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    EXPECT_EQ(Md5(data), Md5sum(data)) << "length " << length;
  }
}

TEST(FormatHexByte, Flags) {
  struct Case {
    unsigned flags;
    std::string text;
  };
  // The flags combine: 0x20 adds the "0x" prefix, 0x40 the "h" suffix, 0x10 puts either letter in
  // upper case and 0x04 adds the terminator. The suffix alone also brings a leading 0, which is
  // dropped when the prefix is there.
  const Case cases[] = {
      {0x24, "0xAF"}, {0x34, "0XAF"}, {0x44, "0AFh"}, {0x54, "0AFH"}, {0x04, "AF"}, {0x64, "0xAFh"},
  };
  for (const auto& c : cases) {
    // The filler shows whether a terminator was really written. The longest form, "0xAFh", needs
    // six of the eight bytes.
    char out[8] = "#######";
    char* end = Common::FormatHexByte(out, 0xAF, c.flags);
    EXPECT_EQ(std::string(out, end), c.text) << c.flags;
    EXPECT_EQ(*end, 0) << c.flags;
  }
  char two[3] = "##";
  EXPECT_EQ(Common::FormatHexByte(two, 0x0A, 0) - two, 2);
  EXPECT_EQ(two[0], '0');
  EXPECT_EQ(two[1], 'A');
  EXPECT_EQ(two[2], 0) << "untouched without 0x04";
}

TEST(Guid, VersionFourTextForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    Common::Guid g;
    ASSERT_TRUE(Common::GenerateGuid(&g));
    const std::string text = Common::GuidToString(g);
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[8], '-');
    EXPECT_EQ(text[13], '-');
    EXPECT_EQ(text[18], '-');
    EXPECT_EQ(text[23], '-');
    EXPECT_EQ(text[14], '4');
    // The top two bits of this digit's four are 10, which leaves 8, 9, A and B.
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << "upper case";
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
  // The first three fields print as numbers and the last eight bytes in array order, with a hyphen
  // after the second.
  const Common::Guid fixed{0x0123ABCD, 0x00EF, 0x4A01, {0x80, 0x02, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54}};
  EXPECT_EQ(Common::GuidToString(fixed), "0123ABCD-00EF-4A01-8002-FEDCBA987654");
}

TEST(RandomBytes, FillsTheBuffer) {
  unsigned char a[64] = {}, b[64] = {};
  EXPECT_TRUE(Common::ReadRandomBytes(a, sizeof a, false));
  EXPECT_TRUE(Common::ReadRandomBytes(b, sizeof b, false));
  // Two equal 64-byte results by chance are out of the question, so equality would mean that the
  // buffers were not filled.
  EXPECT_NE(std::string(a, a + 64), std::string(b, b + 64));
  unsigned char strong[16] = {};
  EXPECT_TRUE(Common::ReadRandomBytes(strong, sizeof strong, true));
  // Nothing to fill counts as success, even with a null buffer.
  EXPECT_TRUE(Common::ReadRandomBytes(nullptr, 0, true));
}

TEST(RandomBytes, RefusedByTheKernelReportsFailureWithoutAFallback) {
  // The body runs in a child and reports through its exit status, with a different number for each
  // check that can fail.
  const RefusedChild child = RunWithRefusedCalls({__NR_getrandom}, EPERM, [] {
    unsigned char buffer[16] = {};
    if (Common::ReadRandomBytes(buffer, sizeof buffer, false)) return 11;
    if (Common::ReadRandomBytes(buffer, sizeof buffer, true)) return 12;
    for (unsigned char b : buffer) {
      if (b != 0) return 13;  // nothing made up in place of random bytes
    }
    Common::Guid guid;
    if (Common::GenerateGuid(&guid)) return 14;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(child.status)) << child.logged;
  // Checked before the exit status, which says nothing about a refusal if no filter was in force.
  ASSERT_FALSE(child.FilterRefused()) << "no seccomp filter here";
  EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.logged;
  // The failed assertion is logged but does not end the process: the child still got through its
  // later checks.
  EXPECT_NE(child.logged.find("Assertion failed: !\"Can't read from random device\", file core/common/random, "
                              "line 214"),
            std::string::npos)
      << child.logged;
}

}  // namespace
