// The rule file parser and the rule matcher, on rule texts and release
// files written into a private directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/resource/resource.h"
#include "linux_install/distribution/distribution.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Exercises the parser and the matcher inside the test process. Rule texts go through Parse, are
// turned into RuleRow values by Rows and compared as whole lists, while a SetupLogCapture that
// must exist before the call under test collects the messages. The matcher tests write release
// files into a directory of their own and either build rules by hand or take the shipped ones,
// redirected there by ShippedRulesHere. None of them calls DetectDistribution, so no detection is
// carried from one test to the next.
const std::string kShippedRules = std::string(CORVANE_SOURCE_DIR) + "/linux_install/distribution/archive/def_config";

// A file that does not open yields an empty string rather than a failure here; the comparison in
// the calling test has to notice it.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream reads straight from the bytes of `text`, without a copy, and is closed before the
// function returns. Mode "r" never writes to the buffer, which is what makes the const_cast
// acceptable. If the stream cannot be opened, the failure is recorded and an empty list comes
// back.
std::vector<DistributionRule> Parse(const std::string& text) {
  std::vector<DistributionRule> rules;
  FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  EXPECT_NE(stream, nullptr);
  if (stream == nullptr) return rules;
  ParseDistributionConfig(stream, rules);
  std::fclose(stream);
  return rules;
}

// The log lines without the blank line that a diagnostic's own "\n" adds.
std::vector<std::string> Diagnostics(const SetupLogCapture& log) {
  // The blank entry can show up as "!", as the test of error-level diagnostics below expects, so
  // both forms are dropped.
  std::vector<std::string> lines;
  for (const std::string& line : log.Messages())
    if (!line.empty() && line != "!") lines.push_back(line);
  return lines;
}

// Holds the same four fields as DistributionRule, which has no comparison of its own. A field
// added there must be added here, in Rows, in the comparison and in PrintTo, or the tests will not
// see it.
struct RuleRow {
  std::string id;
  std::optional<std::string> file;
  std::optional<std::string> substr;
  uint32_t flags;
};

std::vector<RuleRow> Rows(const std::vector<DistributionRule>& rules) {
  std::vector<RuleRow> rows;
  for (const DistributionRule& rule : rules) rows.push_back({rule.id, rule.file, rule.substr, rule.flags});
  return rows;
}

// Has to stay in the namespace of RuleRow: the matchers find it by argument-dependent lookup.
bool operator==(const RuleRow& a, const RuleRow& b) {
  return a.id == b.id && a.file == b.file && a.substr == b.substr && a.flags == b.flags;
}

// Called by the test library when a comparison fails. The flags are printed in hexadecimal,
// LV_USE_YUM_INSTALL as 0x400, and the stream is set back to decimal because the rest of the
// message is written to it too.
void PrintTo(const RuleRow& row, std::ostream* out) {
  *out << "{" << row.id << ", " << row.file.value_or("(none)") << ", " << row.substr.value_or("(none)")
       << ", 0x" << std::hex << row.flags << std::dec << "}";
}

// Both lists are complete and in order: a rule or message too many fails the case just as a
// missing one does.
struct ParseCase {
  const char* name;
  std::string text;
  std::vector<RuleRow> rules;
  std::vector<std::string> log;
};

TEST(DistributionConfig, ParsesLinesAndReportsWhatItSkips) {
  // Two cases worth tracing: "rhel5.flags = ..." has the key "rhel5.flags " with its blank, so the
  // field matches nothing and the new rule keeps flags 0. In "a.b.substr=k=v.1" the key ends at
  // the first "=" and the id at the first ".", which leaves the field "b.substr". The token 0x40
  // is looked up as a name and not read as a number.
  const ParseCase cases[] = {
      {"three fields of one rule",
       "rhel5.file=/etc/redhat-release\nrhel5.substr=release 5\nrhel5.flags=LV_USE_YUM_INSTALL\n",
       {{"rhel5", "/etc/redhat-release", "release 5", LV_USE_YUM_INSTALL}},
       {}},
      {"blank before '=' stays part of the field name",
       "rhel5.flags = LV_USE_YUM_INSTALL\n",
       {{"rhel5", std::nullopt, std::nullopt, 0}},
       {"unknown parameter: flags "}},
      {"empty value, line ignored",
       "rhel5.file=\nrhel5.substr=  \t \n",
       {},
       {"bad value: rhel5.file=", "bad value: rhel5.substr="}},
      {"distr accepted silently in any case", "distr=x\nDISTR=y\n", {}, {}},
      {"other key without a dot", "version=3\n", {}, {"unknown parameter: version"}},
      {"unknown field names the field", "x.path=/a\n", {{"x", std::nullopt, std::nullopt, 0}}, {"unknown parameter: path"}},
      {"second flags line replaces the first",
       "x.flags=LV_MANUAL | LV_VIRTUOZZO\nx.flags=LV_UTF8_CHECK\n",
       {{"x", std::nullopt, std::nullopt, LV_UTF8_CHECK}},
       {}},
      {"flag separators, any case, unknown tokens logged one by one",
       "x.flags=lv_manual,LV_FORCE_CPIO|Lv_Utf8_Check  LV_DEFAULT||0x40\n",
       {{"x", std::nullopt, std::nullopt, LV_MANUAL | LV_FORCE_CPIO | LV_UTF8_CHECK}},
       {"unknown flag: LV_DEFAULT", "unknown flag: 0x40"}},
      {"comments, blank lines, indentation and CRLF",
       "# x.file=/no\n\n   \t\n\r\n  \t# y.file=/no\n\tx.FILE=/etc/issue\r\n  x.Substr=\t Welcome to  \t\r\n",
       {{"x", "/etc/issue", "Welcome to", 0}},
       {}},
      {"line without '=' ignored", "x.file /etc/issue\nx\n", {}, {}},
      {"the id ends at the first dot",
       "a.b.substr=k=v.1\n",
       {{"a", std::nullopt, std::nullopt, 0}},
       {"unknown parameter: b.substr"}},
      {"ids in order of first appearance, fields of an id gathered",
       "b.file=/b\na.file=/a\nb.substr=B\na.substr=A\n",
       {{"b", "/b", "B", 0}, {"a", "/a", "A", 0}},
       {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the messages of one text out of the next. It must come
    // before Parse, and the rules must be checked before the log, since Parse is what fills it.
    SetupLogCapture log;
    EXPECT_THAT(Rows(Parse(c.text)), ElementsAreArray(c.rules));
    EXPECT_THAT(Diagnostics(log), ElementsAreArray(c.log));
  }
}

TEST(DistributionConfig, DiagnosticsAreErrorLevelAndEndInTheirOwnLineFeed) {
  SetupLogCapture log(SetupLog::kError);
  Parse("x.flags=LV_BOGUS\n");
  // Compares the raw messages instead of Diagnostics, because the extra entry is the point: one
  // Error call whose text ends in a line feed gives two entries.
  EXPECT_THAT(log.Messages(), ElementsAre("unknown flag: LV_BOGUS", "!"));
}

// fgets fills a buffer of 4096 with 4095 characters and the terminator. "x.substr=" takes 9 of
// them, so 4086 letters complete the first piece exactly and the cut falls right before the "y".
TEST(DistributionConfig, LongLinesAreReadInPiecesOfAtMost4095Characters) {
  // The piece after the cut starts a new line: here it is "y.file=/rest".
  std::string text = "x.substr=" + std::string(4095 - 9, 'a') + "y.file=/rest\n";
  SetupLogCapture log;
  std::vector<DistributionRule> rules = Parse(text);
  // Has to stop the test when it fails, because both elements are indexed below.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].substr->size(), 4095u - 9);
  EXPECT_EQ(rules[1].id, "y");
  EXPECT_EQ(rules[1].file, "/rest");
}

// Pins the whole shipped file, order included, so a change to def_config needs the same change
// here. The order carries meaning because the first match wins: mdk10 stands before mdk, sles12
// before sles, and fc before rhel4, whose "release 4" also occurs in "Fedora release 4x".
TEST(DistributionConfig, ShippedRules) {
  SetupLogCapture log;
  FILE* stream = std::fopen(kShippedRules.c_str(), "r");
  ASSERT_NE(stream, nullptr) << kShippedRules;
  std::vector<DistributionRule> rules;
  ParseDistributionConfig(stream, rules);
  std::fclose(stream);

  const uint32_t kernel_src_boot_noclean = LV_KERNEL_SRC_IN_SOURCE | LV_CONFIG_FROM_BOOT | LV_DKMS_NO_CLEAN_KERNEL;
  const std::vector<RuleRow> expected = {
      {"vzlinux", "/etc/vzlinux-release", "Virtuozzo Linux", LV_VIRTUOZZO_LINUX | LV_USE_YUM_INSTALL},
      {"virtuozzo", "/etc/virtuozzo-release", "Virtuozzo", LV_VIRTUOZZO | LV_BROKEN_AUTOINSTALL | LV_USE_YUM_INSTALL},
      {"mdk10", "/etc/mandrake-release", "10", LV_MANUAL | LV_BROKEN_AUTOINSTALL},
      {"mdk", "/etc/mandrake-release", "Mandrake", LV_MANUAL},
      {"deb", "/etc/debian_version", "3.0", LV_MANUAL | LV_BROKEN_AUTOINSTALL},
      {"alt", "/etc/altlinux-release", "ALT Linux", LV_DKMS_EXPLICIT_MODULES_DIR_KERNEL},
      {"suse80", "/etc/issue", "SuSE Linux 8.0", LV_CONFIG_FROM_BOOT},
      {"sles9", "/etc/SuSE-release", "SUSE LINUX Enterprise Server 9", LV_DKMS_NO_CLEAN_KERNEL | LV_USE_CIFS_MOUNT},
      {"suse91", "/etc/issue", "SuSE Linux 9.1", 0},
      {"suse92", "/etc/issue", "SuSE Linux 9.2", 0},
      {"suse93", "/etc/issue", "SuSE Linux 9.3", 0},
      {"sles12", "/etc/issue", "Welcome to SUSE Linux Enterprise Server 12", LV_DKMS_NO_CLEAN_KERNEL},
      {"sles", "/etc/issue", "SUSE Linux Enterprise Server", kernel_src_boot_noclean},
      {"sled", "/etc/issue", "SUSE Linux Enterprise Desktop", kernel_src_boot_noclean},
      {"suse11", "/etc/SuSE-release", "openSUSE 11.1", LV_KERNEL_SRC_IN_SOURCE},
      {"suse12", "/etc/issue", "Welcome to openSUSE 12", kernel_src_boot_noclean},
      {"suse13", "/etc/issue", "Welcome to openSUSE 13", LV_DKMS_NO_CLEAN_KERNEL},
      {"suseleap42", "/etc/issue", "Welcome to openSUSE Leap 42", LV_DKMS_NO_CLEAN_KERNEL},
      {"fc4", "/etc/redhat-release", "Fedora Core release 4 (Stentz)", 0},
      {"fc5", "/etc/redhat-release", "Fedora Core release 5 (Bordeaux)", 0},
      {"fc", "/etc/redhat-release", "Fedora release", LV_USE_YUM_INSTALL},
      {"rhel3", "/etc/redhat-release", "release 3", LV_CONFIG_FROM_BOOT},
      {"rhel4", "/etc/redhat-release", "release 4", LV_USE_CIFS_MOUNT},
      {"rhel5", "/etc/redhat-release", "release 5", LV_USE_YUM_INSTALL},
      {"rhel6", "/etc/redhat-release", "release 6", LV_USE_YUM_INSTALL},
      {"rhel7", "/etc/redhat-release", "release 7", LV_USE_YUM_INSTALL},
      {"esx25", "/etc/issue", "VMware ESX Server 2.5", LV_VIRTUOZZO | LV_BROKEN_AUTOINSTALL},
      {"esx3", "/etc/vmware-release", "VMware ESX Server 3", LV_CONFIG_FROM_BOOT},
      {"ubuntu", "/etc/issue", "Ubuntu",
       LV_TUNE_CJK_TERMINAL | LV_DKMS_NO_CLEAN_KERNEL | LV_DEEP_RPMDB_CHECK | LV_UTF8_CHECK},
      {"mint", "/etc/issue", "Linux Mint", LV_DKMS_NO_CLEAN_KERNEL},
  };
  EXPECT_THAT(Rows(rules), ElementsAreArray(expected));
  // The two tokens that name no flag are harmless; nothing else is reported.
  EXPECT_THAT(Diagnostics(log), ElementsAre("unknown flag: LV_DEFAULT", "unknown flag: LV_DEFAULT",
                                            "unknown flag: LV_CHECK_32BIT_PAM"));

  // How the file is written: " | " between names, a blank after "=" in the
  // sles9 flags line.
  std::string text = ReadWhole(kShippedRules);
  // Checked on the raw text because the parser trims the value and takes "|" with or without
  // blanks, so the parsed rules cannot show a change of layout.
  EXPECT_NE(text.find("\nsles9.flags= LV_DKMS_NO_CLEAN_KERNEL | LV_USE_CIFS_MOUNT\n"), std::string::npos);
  EXPECT_EQ(text.find("|LV_"), std::string::npos);
  EXPECT_EQ(text.find("_|"), std::string::npos);
}

// LoadDistributionConfig asks for the data file by this same name, so an archive built from other
// rules than the ones tested above shows up here.
TEST(DistributionConfig, ResourceArchiveCarriesTheShippedRules) {
  size_t size = 0;
  // Takes over the returned array and frees it with delete[]. The comparison below uses the
  // reported size and does not count on a terminator.
  std::unique_ptr<unsigned char[]> member(Common::ReadResourceFile("def_config", &size));
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(member.get()), size), ReadWhole(kShippedRules));
}

// Gives each test an empty directory of its own, removed with all its content afterwards, so files
// written by one test cannot satisfy a rule in another.
class DistributionMatch : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "distribution_XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer; dir_ receives the finished name only once that has worked.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces a file of the same name. The temporary stream is closed at the end of its statement,
  // so the returned path can be read at once.
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // The shipped rules with every file moved into the private directory.
  std::vector<DistributionRule> ShippedRulesHere() {
    FILE* stream = std::fopen(kShippedRules.c_str(), "r");
    EXPECT_NE(stream, nullptr);
    std::vector<DistributionRule> rules;
    if (stream == nullptr) return rules;
    ParseDistributionConfig(stream, rules);
    std::fclose(stream);
    // "/etc/redhat-release" becomes "redhat-release" inside dir_. Rules that shared a file still
    // share it, which keeps their order decisive. The dereference relies on each shipped rule
    // having a file, as the ShippedRules test confirms.
    for (DistributionRule& rule : rules) rule.file = dir_ + "/" + fs::path(*rule.file).filename().string();
    return rules;
  }

  std::string dir_;
};

TEST_F(DistributionMatch, FirstOrSecondLineOfTheFirstMatchingRule) {
  std::string two_lines = Write("two", "\nWelcome to Example 5\nthird line Example 6\n");
  // Read in pieces of 127 characters: the first is 120 dashes and "Example", the second " 7" and
  // 125 dashes, the third the last 5 dashes and "Example 8". Only the first two are searched, so
  // "Example 7" is split by the cut and "Example 8" comes too late.
  std::string long_line = Write("long", std::string(120, '-') + "Example 7" + std::string(130, '-') + "Example 8\n");
  std::vector<DistributionRule> rules = {
      {.id = "third", .file = two_lines, .substr = "Example 6", .flags = 1},
      {.id = "cut", .file = long_line, .substr = "Example 7", .flags = 2},
      {.id = "missing", .file = dir_ + "/none", .substr = "Example", .flags = 4},
      {.id = "second", .file = two_lines, .substr = "Example 5", .flags = 8},
      {.id = "later", .file = two_lines, .substr = "Welcome", .flags = 16},
  };
  SetupLogCapture log;
  const DistributionRule* found = FindDistributionRule(rules);
  ASSERT_NE(found, nullptr);
  // Read now because found points into rules, and the assignment further down replaces those
  // elements.
  EXPECT_EQ(found->id, "second");
  // Text beyond two lines, or across the 127-character cut, is not seen; a
  // missing file is passed over without a word.
  EXPECT_THAT(log.Messages(), ElementsAre("second system detected, flags = 8"));

  // The second piece of an over-long first line counts as the second line.
  rules = {{.id = "piece", .file = long_line, .substr = "Example 8"}};
  log.Clear();
  EXPECT_EQ(FindDistributionRule(rules), nullptr);
  // This text lies wholly inside the second piece, at its start, so the same file now matches.
  rules[0].substr = " 7" + std::string(10, '-');
  EXPECT_NE(FindDistributionRule(rules), nullptr);
}

TEST_F(DistributionMatch, BrokenRulesAreReportedAndSkipped) {
  std::string issue = Write("issue", "Welcome\n");
  // Each broken rule lacks just one half: the text of nofile does occur in the file, and the file
  // of nosubstr does exist. Only the missing member can be the reason for passing them over.
  std::vector<DistributionRule> rules = {
      {.id = "nofile", .substr = "Welcome", .flags = 1},
      {.id = "nosubstr", .file = issue, .flags = 2},
      {.id = "good", .file = issue, .substr = "Welcome", .flags = 4},
  };
  SetupLogCapture log;
  const DistributionRule* found = FindDistributionRule(rules);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, "good");
  EXPECT_THAT(log.Messages(), ElementsAre("Broken linux description: nofile", "Broken linux description: nosubstr",
                                          "good system detected, flags = 4"));
}

TEST_F(DistributionMatch, NoRuleOrNoMatchIsAnUnknownSystem) {
  std::vector<DistributionRule> rules = ShippedRulesHere();
  // Created after the rules are parsed, so that the parser's reports on unknown flag names stay
  // out of the list checked below.
  SetupLogCapture log;
  EXPECT_EQ(FindDistributionRule({}), nullptr);
  EXPECT_EQ(FindDistributionRule(rules), nullptr);
  // One line for each search, however many rules were tried: none of the shipped rules finds its
  // file in the empty directory, and that is not logged.
  EXPECT_THAT(log.Messages(), ElementsAre("Unknown system detected", "Unknown system detected"));
}

TEST_F(DistributionMatch, ShippedRulesOnReleaseFiles) {
  struct Case {
    const char* file;
    const char* content;
    const char* id;
    uint32_t flags;
  };
  // Several texts satisfy more than one rule or sit close to a neighbour. "Fedora release 4x" fits
  // both fc and rhel4, and fc comes first; "Fedora Core release 4" lacks the words "Fedora
  // release" and is left to fc4. Server 11 misses sles12 and falls through to sles, and Mandrake
  // 9.2 has no "10" and falls through to mdk. The Server 12 text begins with an empty line, so it
  // is found on the second.
  const Case cases[] = {
      {"redhat-release", "CentOS release 6.9 (Final)\n", "rhel6", LV_USE_YUM_INSTALL},
      {"redhat-release", "Red Hat Enterprise Linux Server release 7.9 (Maipo)\n", "rhel7", LV_USE_YUM_INSTALL},
      {"redhat-release", "Fedora release 39 (Thirty Nine)\n", "fc", LV_USE_YUM_INSTALL},
      {"redhat-release", "Fedora release 4x (Test)\n", "fc", LV_USE_YUM_INSTALL},
      {"redhat-release", "Fedora Core release 4 (Stentz)\n", "fc4", 0},
      {"redhat-release", "Fedora Core release 5 (Bordeaux)\n", "fc5", 0},
      {"redhat-release", "Red Hat Enterprise Linux AS release 3 (Taroon)\n", "rhel3", LV_CONFIG_FROM_BOOT},
      {"mandrake-release", "Mandrake Linux release 10.0 (Official) for i586\n", "mdk10",
       LV_MANUAL | LV_BROKEN_AUTOINSTALL},
      {"mandrake-release", "Mandrake Linux release 9.2 (FiveStar) for i586\n", "mdk", LV_MANUAL},
      {"issue", "\nWelcome to SUSE Linux Enterprise Server 12 SP5  (x86_64) - Kernel \\r (\\l).\n", "sles12",
       LV_DKMS_NO_CLEAN_KERNEL},
      {"issue", "Welcome to SUSE Linux Enterprise Server 11 SP4  (x86_64) - Kernel \\r (\\l).\n", "sles",
       LV_KERNEL_SRC_IN_SOURCE | LV_CONFIG_FROM_BOOT | LV_DKMS_NO_CLEAN_KERNEL},
      {"issue", "Welcome to SuSE Linux 9.1 (i586) - Kernel \\r (\\l).\n", "suse91", 0},
      {"issue", "Ubuntu 22.04.4 LTS \\n \\l\n", "ubuntu",
       LV_TUNE_CJK_TERMINAL | LV_DKMS_NO_CLEAN_KERNEL | LV_DEEP_RPMDB_CHECK | LV_UTF8_CHECK},
      {"debian_version", "3.0\n", "deb", LV_MANUAL | LV_BROKEN_AUTOINSTALL},
      {"vzlinux-release", "Virtuozzo Linux release 8.4\n", "vzlinux", LV_VIRTUOZZO_LINUX | LV_USE_YUM_INSTALL},
  };
  std::vector<DistributionRule> rules = ShippedRulesHere();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::string path = Write(c.file, c.content);
    SetupLogCapture log;
    const DistributionRule* found = FindDistributionRule(rules);
    // Removed before the checks, so that the next case meets its own file only. A mandrake-release
    // left behind would match mdk, which stands before sles12, and spoil the SUSE case that
    // follows. found stays valid, as it points into rules and not to the file.
    fs::remove(path);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, c.id);
    EXPECT_EQ(found->flags, c.flags);
    // The log shows the flags as one decimal number: the four bits of ubuntu, 32 + 128 + 512 +
    // 4096, appear as 4768.
    EXPECT_THAT(log.Messages(), ElementsAre(std::string(c.id) + " system detected, flags = " + std::to_string(c.flags)));
  }
}

}  // namespace
