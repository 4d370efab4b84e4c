// The installer object as a run builds it, inside the sandbox: the probe
// loads the demo bundle, the product description it carries (or the one of
// a ".dat" archive beside a copy of it), the real rpm's checks and the
// installed product, told by the uninstall stand-in and the uninstall.xml
// files of product directories written here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "tests/standins/standins.h"
#include "tests/standins/yum_repository.h"

namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Own uninstall directory of the shipped description: product_short "Quillstream" under
// /usr/lib/Corvane, with "uninstall" as the last part. An uninstall run takes its record from
// here, so a product placed here counts as the installed one.
const std::string kOwnDir = "/usr/lib/Corvane/Quillstream/uninstall";

// Replaces what the file held before, so a test can rewrite a record between two probe runs. The
// stream is a temporary: it is flushed and closed at the end of the statement, before a probe can
// read the file.
void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A newline at the end adds no empty line, so "a\nb\n" gives {"a", "b"} and empty output gives an
// empty vector. Empty lines in the middle are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What one probe run left behind. The probe prints its facts and failures on standard output,
// which becomes `lines`, and sends the setup log to standard error, which becomes `log`, so the
// two can be checked apart.
struct ProbeRun {
  int status;
  std::vector<std::string> lines;
  std::string log;
};

// A product directory of the brand whose uninstall program answers
// `product_info` and whose record lists `packages`.
void PlaceProduct(const std::string& dir, const std::string& product_info, const std::vector<std::string>& packages) {
  // A fatal assertion leaves only the function it stands in, and that function must return void. A
  // failure here ends the helper while the calling test goes on.
  ASSERT_EQ(Standins::Install("uninstall", dir + "/uninstall"), dir + "/uninstall");
  // The answer is set under a name that holds no directory, so a later call replaces the answer of
  // an earlier one. Tests that place several products therefore give them the same version.
  Standins::SetAnswer("uninstall.product-info", {.output = product_info + "\n"});
  // For {"dkms"} the record holds one package element followed by the custom-file element. That
  // last element is there even with no packages; it carries a name too, which must not be taken
  // for a package's. Names go in unescaped, so they must be plain XML attribute text.
  std::string record = "<install-transaction>";
  for (const std::string& name : packages) record += "<package name=\"" + name + "\" version=\"1\"/>";
  WriteFile(dir + "/uninstall.xml", record + "<custom-file dir=\"/x\" name=\"dkms\"/></install-transaction>");
}

class InstallerSandbox : public testing::Test {
 protected:
  void SetUp() override {
    // ASSERT_STREQ accepts a null pointer, so an unset variable is reported as a failed check and
    // not as a crash.
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    fs::remove_all("/usr/lib/Corvane");
    // Answers live in files and would outlast the test that set them; a product version left from
    // an earlier test would otherwise still be given. The directory is made again at once, ready
    // for the next SetAnswer.
    fs::remove_all(Standins::kRoot + "/answers");
    fs::create_directories(Standins::kRoot + "/answers");
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/var/tmp/installer_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Only the probe's --tmp points here. The bundle, the probe copy and the archive lie one level
    // up, so a test can take an empty "tmp" as proof that the extracted packages were removed.
    fs::create_directory(dir_ / "tmp");
    probe_ = INSTALLER_PROBE;
  }
  // Takes back what tests write outside their own directory, /etc/oratab included. fs::remove
  // returns false for a file that is not there, so tests that wrote none need no special case.
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove_all("/usr/lib/Corvane");
    fs::remove("/etc/oratab");
  }

  // From now on the probe is a copy beside a ".dat" archive: the resource
  // archive with `install_xml` as its install.xml, or with none.
  void UseDescription(const std::string* install_xml) {
    // The archive has the name of the probe with ".dat" added, and both lie in the same directory.
    // Later Probe calls start this copy, since they run whatever probe_ names.
    probe_ = (dir_ / "probe").string();
    fs::copy_file(INSTALLER_PROBE, probe_, fs::copy_options::overwrite_existing);
    const std::string archive = (dir_ / "probe.dat").string();
    // Starts from the unedited resource archive on every call, so a description put in or deleted
    // by an earlier call in the same test does not carry over. The other members of the archive
    // stay as they are.
    fs::copy_file(CORVANE_RESOURCE_ARCHIVE, archive, fs::copy_options::overwrite_existing);
    ::chmod(archive.c_str(), 0644);
    LinuxEx::RunProgramResult edited;
    if (install_xml) {
      // With -j zip stores the bare file name, so the file must itself be called install.xml to
      // replace the member of that name.
      WriteFile((dir_ / "member/install.xml").string(), *install_xml);
      edited = LinuxEx::RunProgram({.executable = "zip",
                                    .arguments = {"-q", "-j", archive, (dir_ / "member/install.xml").string()},
                                    .capture_output = true,
                                    .error_into_output = true});
    } else {
      // A null pointer asks for an archive without the member, which is a different case from an
      // empty or unparsable description.
      edited = LinuxEx::RunProgram({.executable = "zip",
                                    .arguments = {"-q", "-d", archive, "install.xml"},
                                    .capture_output = true,
                                    .error_into_output = true});
    }
    // Both branches leave their result in `edited`, so one check covers replacing and deleting;
    // zip's own message is shown when it fails.
    ASSERT_EQ(edited.exit_status, 0) << edited.output;
  }

  // From now on the probe's bundle is a ZIP of these test packages.
  void UseBundle(const std::vector<std::string>& files) {
    bundle_ = (dir_ / "bundle.zip").string();
    // zip adds to an archive that already exists, so packages of an earlier call would stay in the
    // bundle without this.
    fs::remove(bundle_);
    std::vector<std::string> zip = {"-q", "-j", bundle_};
    for (const std::string& file : files) zip.push_back(std::string(TEST_PACKAGES) + "/" + file);
    LinuxEx::RunProgramResult made =
        LinuxEx::RunProgram({.executable = "zip", .arguments = zip, .capture_output = true, .error_into_output = true});
    ASSERT_EQ(made.exit_status, 0) << made.output;
  }

  // Runs the probe once and waits for its result. With `bundle` false no --bundle is added, so the
  // caller can leave it out or pass its own among the arguments.
  ProbeRun Probe(const std::vector<std::string>& arguments, bool bundle = true) {
    // The probe stops reading options at the first word that does not begin with "--", which it
    // takes as the action. The common options therefore go first, and a test may still put further
    // ones, such as --remote-install, at the front of `arguments`.
    std::vector<std::string> words = {"--tmp", (dir_ / "tmp").string()};
    if (bundle) words.insert(words.end(), {"--bundle", bundle_});
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The two streams are captured apart; log lines mixed into the output would break the exact
    // line lists the tests compare.
    LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
        {.executable = probe_, .arguments = words, .capture_output = true, .capture_error = true});
    return {r.exit_status, Lines(r.output), r.error_output};
  }

  fs::path dir_;
  std::string probe_;
  // The demo bundle, used until UseBundle puts a test's own ZIP in its place.
  std::string bundle_ = RPMVAULT_PATH;
};

TEST_F(InstallerSandbox, TheShippedDescriptionOverTheDemoBundle) {
  ProbeRun run = Probe({"describe"});
  EXPECT_EQ(run.status, 0) << run.log;
  // ElementsAre fixes number and order of the lines. No "param pdb_installer" line appears because
  // the description has no such element, while the empty product_code is still listed. The "<"
  // before the directory is text the probe put into the string beforehand: GetOwnUninstallDir
  // appends and does not overwrite.
  EXPECT_THAT(run.lines, ElementsAre("param manufacturer=Corvane", "param product=Corvane Zazevo Dozez eri Zediv",
                                     "param product_short=Quillstream", "param product_code=",
                                     "param version=12.5.12420", "pdb 0", "uninstall 0",
                                     "own-dir </usr/lib/Corvane/Quillstream/uninstall", "bundle-packages 5",
                                     "component QuillstreamAgent", "installed RZ_NONE 0.0.0",
                                     "own RZ_CLOUD 12.5.12420", "remote 0", "installed-packages", "transaction",
                                     "reg-values 0 custom-files 0"));
  EXPECT_THAT(run.log, HasSubstr("This installer product version: RZ_CLOUD 12.5.12420\n"));
  EXPECT_THAT(run.log, HasSubstr("Already installed product version: RZ_NONE 0.0.0\n"));
  // SetUp removed the brand directory, so there is no record that could be listed.
  EXPECT_THAT(run.log, Not(HasSubstr("Already installed packages"))) << "nothing installed, nothing read";
  // The packages extracted from the bundle go with the instance at exit.
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(InstallerSandbox, BundlesWithoutTheAgent) {
  WriteFile((dir_ / "bundle.txt").string(), "just text, no archive\n");
  // Without a bundle the description's package is missing; a bundle that
  // cannot be read is named as such.
  struct Case {
    const char* name;
    // Words placed before the action; an empty list means that no --bundle is given at all.
    std::vector<std::string> bundle;
    std::string fatal;
  } cases[] = {
      {"no bundle", {}, "Cannot find package QuillstreamAgent."},
      {"a file that is no ZIP", {"--bundle", (dir_ / "bundle.txt").string()},
       "The file " + (dir_ / "bundle.txt").string() + " is not a package bundle."},
      {"a bundle that does not exist", {"--bundle", (dir_ / "missing").string()},
       "The package bundle " + (dir_ / "missing").string() + " does not exist."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.bundle;
    arguments.push_back("describe");
    // Passes false so that the fixture's demo bundle does not join the arguments of the case.
    ProbeRun run = Probe(arguments, false);
    EXPECT_EQ(run.status, 1) << c.name;
    // The fatal line is the only output: the error comes up while the instance is being built,
    // before Describe prints its first fact.
    EXPECT_THAT(run.lines, ElementsAre("fatal: " + c.fatal)) << c.name;
  }
  // An uninstall run reads no components, so it needs no bundle.
  ProbeRun run = Probe({"describe", "uninstall"}, false);
  EXPECT_EQ(run.status, 0) << run.log;
  // No record was written in this test, so the count is 0 here. With a record, an uninstall run
  // counts the packages named in it.
  EXPECT_THAT(run.lines, AllOf(Contains("uninstall 1"), Contains("bundle-packages 0"),
                               Not(Contains(HasSubstr("component")))));
}

// The probe prints the selected components even when the selection throws, so the cases show how
// far it got. Ids are matched with their case, and a repeated id is selected twice.
TEST_F(InstallerSandbox, ComponentsById) {
  struct Case {
    const char* ids;
    std::vector<std::string> lines;
  } cases[] = {
      {"QuillstreamAgent", {"selected QuillstreamAgent"}},
      {"QuillstreamAgent,QuillstreamAgent", {"selected QuillstreamAgent", "selected QuillstreamAgent"}},
      // The empty id between the commas fails; what came before stays.
      {"QuillstreamAgent,,QuillstreamAgent", {"selected QuillstreamAgent", "fatal: Unknown component id specified: "}},
      {"", {"fatal: Unknown component id specified: "}},
      {"quillstreamagent", {"fatal: Unknown component id specified: quillstreamagent"}},
      {"QuillstreamAgent,", {"selected QuillstreamAgent", "fatal: Unknown component id specified: "}},
  };
  for (const Case& c : cases) {
    ProbeRun run = Probe({"select", c.ids});
    EXPECT_EQ(run.lines, c.lines) << c.ids;
    // rfind with position 0 can match only at the start, so this is a prefix test. A case whose
    // last line begins with "fatal:" expects status 1, the others 0. It needs at least one line in
    // every case.
    EXPECT_EQ(run.status, c.lines.back().rfind("fatal:", 0) == 0 ? 1 : 0) << c.ids;
  }
}

TEST_F(InstallerSandbox, SelectedSetsGoIntoTheTransaction) {
  // The package inside the first feature_def shows the order in the transaction: fixture-b comes
  // before the component's own package. basefeature="1" makes the Oracle agent a component that
  // does not count as visible, on which the second case depends.
  const std::string description =
      "<msidb><product_short>Quillstream</product_short>"
      "<feature_def name=\"QuillstreamAgent\"><package name=\"fixture-b\"/></feature_def>"
      "<feature_def name=\"OracleAgentFeature\" basefeature=\"1\"/>"
      "<feature_def name=\"VurezEvoDUZ\"/><feature_def name=\"StorageServer\"/></msidb>";
  UseDescription(&description);
  UseBundle({"QuillstreamAgent-12.5.12420-1.noarch.rpm", "fixture-b-1.0-1.noarch.rpm",
             "OracleAgentFeature-1.0-1.noarch.rpm", "VurezEvoDUZ-1.0-1.noarch.rpm", "StorageServer-1.0-1.noarch.rpm"});
  // Neither /etc/oratab nor a Virtuozzo distribution: the Oracle and the
  // Virtuozzo agents are not available.
  struct Case {
    // Availability is checked only from two visible components on. VurezEvoDUZ alone stays in
    // though it is unavailable and sets unsupported=1; together with QuillstreamAgent it is
    // dropped and the flag is 0. In the same way OracleAgentFeature stays beside QuillstreamAgent
    // alone, but goes once StorageServer is the second visible one.
    const char* ids;
    std::vector<std::string> lines;  // transaction, roles, pcs
  } cases[] = {
      {"QuillstreamAgent,QuillstreamAgent",
       {"transaction fixture-b QuillstreamAgent fixture-b QuillstreamAgent", "roles zaf=1 qms=0 qsn=0 qrsm=0",
        "pcs unsupported=0 too-old=0"}},
      {"QuillstreamAgent,OracleAgentFeature",  // one visible component: nothing is checked
       {"transaction fixture-b QuillstreamAgent OracleAgentFeature", "roles zaf=1 qms=0 qsn=0 qrsm=0",
        "pcs unsupported=0 too-old=0"}},
      {"QuillstreamAgent,StorageServer,OracleAgentFeature",
       {"transaction fixture-b QuillstreamAgent StorageServer", "roles zaf=1 qms=0 qsn=1 qrsm=0",
        "pcs unsupported=0 too-old=0"}},
      {"VurezEvoDUZ", {"transaction VurezEvoDUZ", "roles zaf=1 qms=0 qsn=0 qrsm=0", "pcs unsupported=1 too-old=0"}},
      {"VurezEvoDUZ,QuillstreamAgent",
       {"transaction fixture-b QuillstreamAgent", "roles zaf=1 qms=0 qsn=0 qrsm=0", "pcs unsupported=0 too-old=0"}},
  };
  for (const Case& c : cases) {
    ProbeRun run = Probe({"add", c.ids});
    EXPECT_EQ(run.status, 0) << c.ids << run.log;
    std::vector<std::string> expected = c.lines;
    // Puts in the lines that are the same for all cases. The probe prints the counts right after
    // the transaction, hence index 1, and the registration last. With nothing installed,
    // registration is due.
    expected.insert(expected.begin() + 1, "reg-values 0 custom-files 0");
    expected.push_back("registration due=1 again=0");
    EXPECT_EQ(run.lines, expected) << c.ids;
  }
}

TEST_F(InstallerSandbox, AnUninstallRunReadsTheOwnRecord) {
  // The dependency nested in the first package is not counted as a package: the record gives 2,
  // not 3. The unknown element at the end is passed over without an error.
  WriteFile(kOwnDir + "/uninstall.xml",
            "<install-transaction><package name=\"QuillstreamAgent\" version=\"12.5.12420\">"
            "<dependency name=\"dkms\"/></package><package name=\"dkms\" version=\"2.2\"/>"
            "<reg-value><root>LOCAL_MACHINE</root><key>Software\\Corvane</key><name>Port</name>"
            "<value>1</value><type>string</type></reg-value>"
            "<custom-file dir=\"/usr/lib/Corvane/Quillstream/uninstall\" name=\"uninstall\"/>"
            "<other/></install-transaction>");
  ProbeRun run = Probe({"describe", "uninstall"}, false);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_THAT(run.lines, AllOf(Contains("bundle-packages 2"), Contains("transaction QuillstreamAgent dkms"),
                               Contains("reg-values 1 custom-files 1")));
  // The package element on the second line is left open, so parsing fails there. The pattern below
  // fixes the line but leaves the column and the place of the internal error open.
  WriteFile(kOwnDir + "/uninstall.xml", "<install-transaction>\n<package name=\"dkms\">");
  run = Probe({"describe", "uninstall"}, false);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.lines, ElementsAre(testing::MatchesRegex(
                             "fatal: Internal error at .*: Cannot read uninstall.xml: error in line 2, column [0-9]+")));
  // No record: nothing to remove, and no error.
  fs::remove(kOwnDir + "/uninstall.xml");
  run = Probe({"describe", "uninstall"}, false);
  EXPECT_EQ(run.status, 0) << run.log;
  // Contains compares whole lines, so this matches only a transaction line with no package name
  // after it.
  EXPECT_THAT(run.lines, Contains("transaction"));
}

TEST_F(InstallerSandbox, DescriptionVariants) {
  // An element counts by being there: an empty pdb_installer gives pdb 1 and the ".pdb" directory.
  // Of two version elements the last one wins. A missing product_short leaves an empty part, hence
  // the double slash. The name of the root element does not matter. None of the descriptions names
  // a manufacturer, yet the directory still has Corvane in it.
  struct Case {
    const char* name;
    std::string install_xml;
    std::vector<std::string> expected;  // lines the output holds
  } cases[] = {
      {"an empty pdb_installer", "<msidb><product_short>Quillstream</product_short><pdb_installer/></msidb>",
       {"param pdb_installer=", "pdb 1", "own-dir </usr/lib/Corvane/Quillstream/uninstall.pdb"}},
      {"no product_short", "<msidb><version>1</version><version>2</version></msidb>",
       {"param product_short=", "param version=2", "own-dir </usr/lib/Corvane//uninstall"}},
      {"language and unknown elements", "<other><language>multi</language><product_short>P</product_short></other>",
       {"param product_short=P", "pdb 0", "own-dir </usr/lib/Corvane/P/uninstall"}},
  };
  for (const Case& c : cases) {
    UseDescription(&c.install_xml);
    ProbeRun run = Probe({"describe"});
    EXPECT_EQ(run.status, 0) << c.name << run.log;
    for (const std::string& line : c.expected) EXPECT_THAT(run.lines, Contains(line)) << c.name;
    EXPECT_THAT(run.lines, Not(Contains(HasSubstr("param language")))) << c.name;
  }
}

TEST_F(InstallerSandbox, BrokenDescriptions) {
  // The version element is closed by the wrong tag on the second line, which is the line the
  // message must name.
  const std::string unparsable = "<msidb>\n<version>1</msidb>";
  UseDescription(&unparsable);
  ProbeRun run = Probe({"describe"});
  EXPECT_EQ(run.status, 1);
  // Fatal, because the next check reads element 0 and must not do so on an empty vector.
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_THAT(run.lines[0], testing::MatchesRegex(
                                "fatal: Internal error at .*: Cannot read package sets data: error in line 2, column [0-9]+"));
  UseDescription(nullptr);
  run = Probe({"describe"});
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_THAT(run.lines[0], AllOf(HasSubstr("fatal: Internal error at "), EndsWith(": Cannot read install.xml")));
}

TEST_F(InstallerSandbox, AnUninstallInstanceReplacesTheInstallOne) {
  ProbeRun run = Probe({"rebuild"});
  EXPECT_EQ(run.status, 0) << run.log;
  // Asking for the other mode builds a new object; asking again for the same mode returns the one
  // that exists.
  EXPECT_THAT(run.lines, ElementsAre("first uninstall=0", "second uninstall=1 new=1", "third kept=1"));
  // Each instance extracted the bundle's packages; both are gone.
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(InstallerSandbox, TheInstalledProductAndThePackagesOfEveryProduct) {
  // The installed version comes from the product in the own directory, while the package list is
  // gathered from all product directories. dkms stands in two records and must be listed once.
  PlaceProduct(kOwnDir, "RZ_CLOUD 12.0.1200", {"QuillstreamAgent", "dkms"});
  PlaceProduct("/usr/lib/Corvane/Other/uninstall", "RZ_CLOUD 12.0.1200", {"dkms"});
  // A product whose record does not parse, and one without a record.
  PlaceProduct("/usr/lib/Corvane/Broken/uninstall", "RZ_CLOUD 12.0.1200", {});
  // Replaces the record PlaceProduct wrote but keeps the uninstall program beside it, so only the
  // record is at fault. The run logs this directory, goes on and still ends with status 0.
  WriteFile("/usr/lib/Corvane/Broken/uninstall/uninstall.xml", "<install-transaction>");
  PlaceProduct("/usr/lib/Corvane/Bare/uninstall", "RZ_CLOUD 12.0.1200", {});
  fs::remove("/usr/lib/Corvane/Bare/uninstall/uninstall.xml");

  ProbeRun run = Probe({"--remote-install", "describe"});
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_THAT(run.lines, AllOf(Contains("installed RZ_CLOUD 12.0.1200"), Contains("remote 1"),
                               Contains("installed-packages QuillstreamAgent dkms")));
  EXPECT_THAT(run.log, HasSubstr("Already installed product version: RZ_CLOUD 12.0.1200\n"));
  EXPECT_THAT(run.log, HasSubstr("Already installed packages: <QuillstreamAgent dkms >\n"));
  EXPECT_THAT(run.log,
              HasSubstr("GetInstalledPackagesList: failed to parse uninstall.xml in /usr/lib/Corvane/Broken/uninstall."));
  // A directory without a record is skipped silently, unlike the one whose record cannot be
  // parsed.
  EXPECT_THAT(run.log, Not(HasSubstr("Bare")));
  // The installer learns the installed version by running the product's uninstall program with
  // this single argument; the first call in the trace must be that query.
  EXPECT_EQ(Standins::ReadTrace("uninstall")[0].arguments, std::vector<std::string>{"--product-info"});
  // An upgrade keeps the registration.
  EXPECT_THAT(Probe({"add", "QuillstreamAgent"}).lines, Contains("registration due=0 again=0"));
}

TEST_F(InstallerSandbox, OracleAgentFollowsOratabUnlessAnotherVersionIsInstalled) {
  // The own version is 12.5.12420. With nothing or that same version installed, /etc/oratab
  // decides. With 12.0.1200 installed the run is an upgrade, and the installed packages decide
  // instead, so the agent is available without the file.
  struct Case {
    const char* name;
    const char* installed;  // null: nothing installed
    bool oratab;
    const char* available;
  } cases[] = {
      {"fresh install without oratab", nullptr, false, "available OracleAgentFeature 0"},
      {"fresh install with oratab", nullptr, true, "available OracleAgentFeature 1"},
      {"same version with oratab", "RZ_CLOUD 12.5.12420", true, "available OracleAgentFeature 1"},
      {"same version without oratab", "RZ_CLOUD 12.5.12420", false, "available OracleAgentFeature 0"},
      {"another version without oratab", "RZ_CLOUD 12.0.1200", false, "available OracleAgentFeature 1"},
  };
  for (const Case& c : cases) {
    // SetUp runs once per test and not per case, so the loop itself clears the product and the
    // oratab of the case before.
    fs::remove_all("/usr/lib/Corvane");
    fs::remove("/etc/oratab");
    // The installed product had the Oracle agent: the upgrade rules allow it.
    if (c.installed) PlaceProduct(kOwnDir, c.installed, {"OracleAgentFeature", "QuillstreamAgent"});
    if (c.oratab) WriteFile("/etc/oratab", "orcl:/u01/app/oracle:N\n");
    ProbeRun run = Probe({"available", "OracleAgentFeature", "QuillstreamAgent"});
    EXPECT_EQ(run.status, 0) << c.name << run.log;
    EXPECT_THAT(run.lines, ElementsAre(c.available, "available QuillstreamAgent 1")) << c.name;
  }
  // An upgrade from a product that had neither keeps both back.
  fs::remove_all("/usr/lib/Corvane");
  // The record names only dkms, so the upgrade rules find neither component among the installed
  // packages, and even QuillstreamAgent is held back.
  PlaceProduct(kOwnDir, "RZ_CLOUD 12.0.1200", {"dkms"});
  EXPECT_THAT(Probe({"available", "OracleAgentFeature", "QuillstreamAgent"}).lines,
              ElementsAre("available OracleAgentFeature 0", "available QuillstreamAgent 0"));
}

TEST_F(InstallerSandbox, VirtuozzoAgentNeedsARecentSdk) {
  ASSERT_FALSE(Standins::Install("yum").empty());
  const char* release = "/etc/virtuozzo-release";
  // The first two cases differ only in the SDK: 6.9 is too old and 7.0 is enough. The last one has
  // the good SDK but no release file, so the distribution is needed as well.
  struct Case {
    bool virtuozzo;
    const char* sdk;
    const char* available;
  } cases[] = {
      {true, "6.9", "available VurezEvoDUZ 0"},
      {true, "7.0", "available VurezEvoDUZ 1"},
      {false, "7.0", "available VurezEvoDUZ 0"},
  };
  for (const Case& c : cases) {
    if (c.virtuozzo)
      WriteFile(release, "Virtuozzo release 7.0.12\n");
    else
      fs::remove(release);
    // Run for each case, so that the repository offers the SDK version of this case; for "7.0" the
    // file is parallels-virtualization-sdk-7.0-1.x86_64.rpm.
    Standins::MakeYumRepository(
        {std::string(TEST_PACKAGES) + "/parallels-virtualization-sdk-" + c.sdk + "-1.x86_64.rpm"});
    ProbeRun run = Probe({"available", "VurezEvoDUZ"});
    EXPECT_THAT(run.lines, ElementsAre(c.available)) << c.sdk << run.log;
  }
  // TearDown does not remove this file, and the other tests count on a system that is not
  // Virtuozzo.
  fs::remove(release);
}

}  // namespace
