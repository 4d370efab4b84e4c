/*
 * Checks how YumOutputReader turns yum's output into a progress position, the host of a repository
 * URL and a question at each mirror failure. The tests pass transcripts to Feed together with a
 * callback whose answer decides whether reading goes on, then compare Position, Host and
 * Cancelled. No yum is started, so the expected positions follow from the number of lines alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux_install/install_method_yum/install_method_yum.h"

namespace {

using testing::ElementsAre;

class RecordingProgress : public rpmProgress {
 public:
  void StartPackage(uint64_t, const char*, const char*) override {}
  // The total has to be the same scale at each call, or done could not be read as a share of it. A
  // mismatch is reported but does not end the test.
  void Update(uint64_t done, uint64_t total) override {
    last_done = done;
    EXPECT_EQ(total, YumOutputReader::kScale);
    ++updates;
  }
  uint64_t last_done = 0;
  int updates = 0;
};

// Each copy ends with a line feed, so the reader gets exactly `count` complete lines.
std::string Lines(int count, const std::string& line = "Downloading packages:") {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\n";
  return text;
}

TEST(YumOutputReader, PositionPerLine) {
  RecordingProgress progress;
  YumOutputReader reader(&progress, [](const std::string&) { return true; });
  EXPECT_EQ(reader.Position(), 1u);
  ASSERT_TRUE(reader.Feed(Lines(20)));
  EXPECT_EQ(progress.updates, 20);
  // The start of 1 plus 20 lines of 2500 each: 1 + 50000 = 50001.
  EXPECT_EQ(progress.last_done, 50001u);
  // Then a twentieth of what is left per line, never the end.
  ASSERT_TRUE(reader.Feed(Lines(1)));
  // Integer division makes this step 2499, which puts the position at 52500.
  EXPECT_EQ(reader.Position(), 50001u + 49999u / 20);
  ASSERT_TRUE(reader.Feed(Lines(2000)));
  EXPECT_LT(reader.Position(), YumOutputReader::kScale);
  // A line in pieces counts once, a last line without a line feed too.
  YumOutputReader pieces(&progress, [](const std::string&) { return true; });
  ASSERT_TRUE(pieces.Feed("Resolving "));
  ASSERT_TRUE(pieces.Feed("dependencies\nDone"));
  // Only "Resolving dependencies" has met its line feed so far; "Done" is held back until Finish.
  EXPECT_EQ(pieces.Position(), 2501u);
  ASSERT_TRUE(pieces.Finish());
  EXPECT_EQ(pieces.Position(), 5001u);
}

TEST(YumOutputReader, RepositoryHost) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    // Keeps a port, as in "b.example:8443", and is empty when no line named a host.
    std::string host;
  } cases[] = {
      {"a URL's host", {"http://mirror.example.org/centos/7/os/x86_64/repodata/repomd.xml: [Errno 14]"}, "mirror.example.org"},
      {"the last URL counts", {"ftp://a.example/x", "https://b.example:8443/y"}, "b.example:8443"},
      {"no slash after the host keeps the last one", {"http://a.example/x", "see http://b.example"}, "a.example"},
      {"nothing after the scheme", {"http://a.example/x", "://"}, "a.example"},
      {"no URL", {"Loaded plugins: fastestmirror"}, ""},
  };
  for (const Case& c : cases) {
    YumOutputReader reader(nullptr, [](const std::string&) { return true; });
    for (const std::string& line : c.lines) ASSERT_TRUE(reader.Feed(line + "\n"));
    EXPECT_EQ(reader.Host(), c.host) << c.name;
  }
}

TEST(YumOutputReader, MirrorFailures) {
  const std::string transcript =
      "http://one.example/repo/repomd.xml: [Errno 12] Timeout\n"
      "Trying other mirror.\n"
      "Trying other mirror.\n"
      "http://two.example/repo/repomd.xml: [Errno 14] Not Found\n"
      "Trying other mirror.\n"
      "Complete!\n";
  // Going on: each failure asks, about the host named since the last one.
  std::vector<std::string> asked;
  YumOutputReader going_on(nullptr, [&asked](const std::string& host) {
    asked.push_back(host);
    return true;
  });
  EXPECT_TRUE(going_on.Feed(transcript));
  // The second failure follows the first with no URL between them, so its host is empty rather
  // than "one.example" again.
  EXPECT_THAT(asked, ElementsAre("one.example", "", "two.example"));
  EXPECT_FALSE(going_on.Cancelled());
  EXPECT_EQ(going_on.Position(), 1u + 6 * 2500);

  // Giving up: nothing after the first failure is read.
  asked.clear();
  YumOutputReader giving_up(nullptr, [&asked](const std::string& host) {
    asked.push_back(host);
    return false;
  });
  EXPECT_FALSE(giving_up.Feed(transcript));
  EXPECT_TRUE(giving_up.Cancelled());
  EXPECT_THAT(asked, ElementsAre("one.example"));
  EXPECT_FALSE(giving_up.Feed("Complete!\n"));
  // The URL line and the refused failure line both count, giving 5001; the line fed after the
  // refusal adds nothing.
  EXPECT_EQ(giving_up.Position(), 1u + 2 * 2500);
}

}  // namespace
