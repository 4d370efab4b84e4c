// The package model on this machine: version texts, full names, described
// packages and their XML form, dependency names, and command output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux_install/package/tests/package_test_support.h"
#include "linux_install/package/command_output.h"
#include "linux_install/package/package_descr.h"
#include "linux_install/package/version_text.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"

namespace {

using PackageTests::Utf8;

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

// Each row follows one edge of the cut. "2..6" has an empty piece between its dots and gives 2 and
// 6, not 2, 0, 6; "x.7b" gives 0 for the piece without leading digits and 7 for "7b". The release
// text yields five numbers because atoi stops at the hyphen of "0-957" and finds no leading digits
// in "el7" and "x86_64".
TEST(VersionText, SplitVersion) {
  struct Case {
    const char* text;
    std::vector<int> numbers;
  } cases[] = {
      {"2.6.32", {2, 6, 32}},
      {"2..6", {2, 6}},
      {".5", {5}},
      {"5.", {5}},
      {"", {}},
      {"...", {}},
      {"3.10.0-957.el7.x86_64", {3, 10, 0, 0, 0}},
      {"x.7b", {0, 7}},
  };
  for (const Case& c : cases) EXPECT_THAT(SplitVersion(c.text), ElementsAreArray(c.numbers)) << c.text;
}

// The first pair that differs settles a row: 2.3.1-1 reads as 2, 3, 1 and is below 2, 3, 2, while
// 2.36 is above 2.3.2 because 36 is compared with 3. Two empty texts have no differing pair, so
// the codes that include equality hold for them and the strict ones do not.
TEST(VersionText, CompareVersions) {
  struct Case {
    int code;
    const char* x;
    const char* y;
    bool holds;
  } cases[] = {
      {kVersionEqual, "2.6", "2.6.0", false},  // the shorter pads with -1
      {kVersionLower, "2.6", "2.6.0", true},
      {kVersionBigger, "2.6.0", "2.6", true},
      {kVersionLowerOrEqual, "", "", true},
      {kVersionEqual, "", "", true},
      {kVersionBiggerOrEqual, "", "", true},
      {kVersionBigger, "", "", false},
      {kVersionLower, "", "", false},
      {0, "1", "1", false},
      {6, "1", "1", false},
      {0, "1", "2", false},
      {kVersionBiggerOrEqual, "3.10.0-957.el7.x86_64", "2.6", true},
      {kVersionLower, "3.10.0-957.el7.x86_64", "2.6", false},
      {kVersionLowerOrEqual, "2.4.21", "2.6", true},
      {kVersionEqual, "2.6.32", "2.6.32", true},
      {kVersionEqual, "2.6.32", "2.6.33", false},
      {kVersionLower, "2.3.1-1", "2.3.2", true},  // a package version as glibc detection gives it
      {kVersionLower, "2.36", "2.3.2", false},
      {kVersionLower, "10.1", "9.9", false},      // numbers, not characters
      {kVersionBigger, "1.-1", "1", false},       // an element of -1 equals the padding
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareVersions(c.code, c.x, c.y), c.holds) << c.code << " " << c.x << " " << c.y;
}

// An attribute left out of the list stays absent, whereas one given as u"" is set to empty text;
// the tests below rely on that difference.
std::unique_ptr<XmlTag> Element(const std::string& name, std::vector<std::pair<std::string, std::u16string>> attributes) {
  auto element = std::make_unique<XmlTag>(name);
  for (auto& [key, value] : attributes) element->setString(key, value);
  return element;
}

TEST(PackageDescr, FullNameJoinsThePartsThatAreThere) {
  struct Case {
    std::u16string version, release;
    const char* full;
  } cases[] = {
      {u"1.0", u"3", "a-1.0-3"},
      {u"", u"1", "a-1"},
      {u"1.0", u"", "a-1.0"},
      {u"", u"", "a"},
  };
  for (const Case& c : cases) {
    // The temporary element is gone after this statement, so the name read on the next line has to
    // come from what the package kept.
    PackageDescr package(*Element("package", {{"name", u"a"}, {"version", c.version}, {"release", c.release}}));
    EXPECT_EQ(Utf8(package.GetFullName()), c.full);
  }
}

TEST(PackageDescr, AnswersOnlyWhatTheElementRecords) {
  PackageDescr package(*Element("package", {{"name", u"agent"}, {"version", u"12.5"}, {"release", u"1"},
                                             {"summary", u"ignored"}}));
  Processor::String text;
  for (PackageAttribute index : {SUMMARY, DESCRIPTION, VENDOR}) {
    // Preset in each round, so an empty result means GetAttribute cleared the text rather than
    // left it untouched.
    text = Processor::String(u"stale");
    package.GetAttribute(index, text);
    EXPECT_TRUE(text.isEmpty()) << index;
  }
  package.GetVersion(text);
  EXPECT_EQ(Utf8(text), "12.5");
  EXPECT_EQ(package.GetInstallArgument(), std::nullopt);
  EXPECT_EQ(package.GetSize(), 0u);
  EXPECT_FALSE(package.IsRpmFile());
  EXPECT_FALSE(package.IsProcessed());
  // Seeded so that both adding to the vector and clearing it would show.
  std::vector<std::string> conflicts = {"kept"};
  package.GetConflicts(conflicts);
  EXPECT_THAT(conflicts, ElementsAre("kept"));

  // Without any attributes the full name is empty, with no stray hyphen.
  PackageDescr bare(XmlTag("package"));
  EXPECT_EQ(Utf8(bare.GetFullName()), "");
}

// Keeps the order and the duplicates of what GetRequires fills in, so the callers can check both.
std::vector<std::string> DependencyNames(Package& package) {
  DependencyList list;
  package.GetRequires(list);
  std::vector<std::string> names;
  for (const auto& dependency : list) names.push_back(Utf8(dependency->GetName()));
  return names;
}

TEST(PackageDescr, XmlRoundTripKeepsNamesAndOrder) {
  auto element = Element("package", {{"name", u"QuillstreamAgent"}, {"version", u"12.5.12420"}, {"release", u"1"}});
  // The u"" entry becomes a dependency with no name attribute, a different input from the empty
  // name added after the loop. "zeta" comes twice to show that duplicates survive.
  for (const char16_t* name : {u"zeta", u"", u"alpha", u"zeta", u"dkms-extra"}) {
    auto dependency = Element("dependency", {});
    if (*name) dependency->setString("name", name);
    // release() gives up the pointer, so the child is the parent element's from here on.
    element->AddChild(dependency.release());
  }
  element->AddChild(Element("dependency", {{"name", u""}}).release());  // an empty name adds nothing
  element->AddChild(Element("comment", {{"name", u"not a dependency"}}).release());

  PackageDescr first(*element);
  EXPECT_THAT(DependencyNames(first), ElementsAre("zeta", "alpha", "zeta", "dkms-extra"));
  std::unique_ptr<XmlTag> written = first.ToXml();
  EXPECT_EQ(written->Name, "package");
  EXPECT_EQ(written->getAnsiString("name", "-"), "QuillstreamAgent");
  EXPECT_EQ(written->getAnsiString("version", "-"), "12.5.12420");
  EXPECT_EQ(written->getAnsiString("release", "-"), "1");
  // Seven children went in; the two dependencies without a usable name and the comment do not come
  // back, which leaves four.
  ASSERT_EQ(written->Children.size(), 4u);
  for (const XmlTag* child : written->Children) EXPECT_EQ(child->Name, "dependency");

  // Reading back what the first package wrote shows that ToXml and the constructor agree on
  // element and attribute names.
  PackageDescr second(*written);
  EXPECT_THAT(DependencyNames(second), ElementsAre("zeta", "alpha", "zeta", "dkms-extra"));
  EXPECT_EQ(Utf8(second.GetFullName()), "QuillstreamAgent-12.5.12420-1");

  // Empty attributes are written, not left out.
  std::unique_ptr<XmlTag> bare = PackageDescr(XmlTag("package")).ToXml();
  EXPECT_EQ(bare->Attributes.size(), 3u);
  // The fallback "absent" would come back if the attribute were missing, so this tells an empty
  // value from no value.
  EXPECT_EQ(bare->getAnsiString("version", "absent"), "");
}

TEST(NameDependency, MatchesTheExactName) {
  PackageDescr package(*Element("package", {{"name", u"Agent"}}));
  EXPECT_TRUE(NameDependency(u"Agent").Matches(package));
  EXPECT_FALSE(NameDependency(u"agent").Matches(package));
  EXPECT_FALSE(NameDependency(u"Agent ").Matches(package));
  std::unique_ptr<XmlTag> element = NameDependency(u"Agent").ToXml();
  EXPECT_EQ(element->Name, "dependency");
  EXPECT_EQ(element->getAnsiString("name", ""), "Agent");
  // An element without a name yields null, not a dependency with an empty name.
  EXPECT_EQ(NameDependency::FromXml(XmlTag("dependency")), nullptr);
}

TEST(RunCommandOutput, StandardOutputWholeAndStandardErrorIntoTheLog) {
  SetupLogCapture log(SetupLog::kDebug);
  // The shell exits with 3, yet its output is still returned whole.
  EXPECT_EQ(RunCommandOutput({.executable = "/bin/sh",
                              .arguments = {"-c", "printf 'one\\ntwo\\n'; echo oops >&2; exit 3"},
                              .capture_error = true}),
            "one\ntwo\n");
  EXPECT_THAT(log.Text(), HasSubstr("standard error: oops"));
  EXPECT_THAT(log.Text(), HasSubstr("-> (one\ntwo\n)"));

  log.Clear();
  // Without capture_error the text written to standard error reaches neither the result nor the
  // log.
  EXPECT_EQ(RunCommandOutput({.executable = "/bin/sh", .arguments = {"-c", "echo dropped >&2"}}), "");
  EXPECT_THAT(log.Text(), testing::Not(HasSubstr("standard error")));

  log.Clear();
  // A program that cannot be started gives empty output instead of an exception. The log was
  // cleared first, so the one message expected below is the whole log.
  EXPECT_EQ(RunCommandOutput({.executable = "/nonexistent/tool", .arguments = {"a b"}}), "");
  EXPECT_THAT(log.Messages(), ElementsAre("POpen('/nonexistent/tool' 'a b') - failed!"));

  // An argument is one argv entry, never shell text.
  EXPECT_EQ(RunCommandOutput({.executable = "/bin/echo", .arguments = {"$(id)", "a;b"}}), "$(id) a;b\n");
}

}  // namespace
