// The cleanup of an uninstall on the real registry files, through a copy of
// the probe program whose resource archive (the ".dat" file beside it) holds
// the install.xml of each case; product directories live in a scratch tree.
// Runs as root inside the sandbox, so CURRENT_USER is root's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/include/common/registry/registry.h"
#include "core/include/file/file.h"
#include "core/linex/run_program.h"
#include "linux_install/registry_cleanup/registry_cleanup.h"
#include "linux_install/registry_entry/tests/probe_support.h"
#include "processor/tests/support/text_tools.h"

namespace {

namespace fs = std::filesystem;

// The two roots are split into files at different depths. For LOCAL_MACHINE,
// Software\Corvane\Clean is a file of its own with Clean as its top element; for CURRENT_USER one
// file holds the whole of Software, and Corvane and Clean are nested keys in it.
const fs::path kMachineFile = "/etc/Corvane/Clean.config";
const fs::path kUserFile = "/root/.Corvane/.hkcu_Software.config";

using RegistryProbe::ReadFile;
using RegistryProbe::RegistryFile;
using RegistryProbe::WriteFile;

// The arguments go into the XML as they are, without escaping, so they must not contain characters
// such as & or <.
std::string RegValue(const std::string& root, const std::string& key, const std::string& name) {
  return "<reg-value><root>" + root + "</root><key>" + key + "</key><name>" + name + "</name></reg-value>";
}

// Values under a feature_def count; one nested deeper, or outside any
// feature_def, does not. Two entries name one value in different case.
const std::string kInstallXml =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<msidb>\n<product>Probe</product>\n"
    "<feature_def name=\"A\">" +
    RegValue("LOCAL_MACHINE", "Software\\Corvane\\Clean\\Agent", "DataDir") +
    RegValue("LOCAL_MACHINE", "SOFTWARE\\CORVANE\\CLEAN\\AGENT", "DATADIR") +
    RegValue("CURRENT_USER", "Software\\Corvane\\Clean", "Mine") +
    RegValue("LOCAL_MACHINE", "Software\\Corvane\\Clean\\Gone", "x") +
    RegValue("LOCAL_MACHINE", "Software\\Corvane\\Clean\\Agent", "Absent") + "<group>" +
    RegValue("LOCAL_MACHINE", "Software\\Corvane\\Clean\\Agent", "Nested") + "</group></feature_def>\n" +
    RegValue("LOCAL_MACHINE", "Software\\Corvane\\Clean\\Agent", "TopLevel") + "\n<feature_def name=\"B\">" +
    RegValue("LOCAL_MACHINE", "Software\\Corvane\\Clean\\Agent", "Second") + "</feature_def>\n</msidb>\n";

// A value as one line of a registry file; its data repeats its name, so a line that survives shows
// which value it belongs to.
std::string Value(const std::string& indent, const std::string& name) {
  return indent + "<value name=\"" + name + "\" type=\"TString\">\"" + name + "\"</value>";
}

// DataDir and Second are declared directly under a feature_def. Nested and TopLevel are in
// install.xml too, but at places the collection does not look at, and Keep is not in it at all.
const std::string kMachineBefore =
    RegistryFile({"<registry name=\"Clean\">", "\t<key name=\"Agent\">", Value("\t\t", "DataDir"),
                  Value("\t\t", "Keep"), Value("\t\t", "Nested"), Value("\t\t", "Second"),
                  Value("\t\t", "TopLevel"), "\t</key>", "</registry>"});
// Only DataDir and Second are gone. The entries for Gone and Absent have nothing to delete here,
// so a run that reaches this state has also passed over a missing key and a missing value.
const std::string kMachineAfter = RegistryFile({"<registry name=\"Clean\">", "\t<key name=\"Agent\">",
                                                Value("\t\t", "Keep"), Value("\t\t", "Nested"),
                                                Value("\t\t", "TopLevel"), "\t</key>", "</registry>"});
// Mine is declared by install.xml and Other is not, so the deletion has to take one value out of a
// nested key and leave its neighbour.
const std::string kUserBefore =
    RegistryFile({"<registry name=\"Software\">", "\t<key name=\"Corvane\">", "\t\t<key name=\"Clean\">",
                  Value("\t\t\t", "Mine"), Value("\t\t\t", "Other"), "\t\t</key>", "\t</key>", "</registry>"});
const std::string kUserAfter =
    RegistryFile({"<registry name=\"Software\">", "\t<key name=\"Corvane\">", "\t\t<key name=\"Clean\">",
                  Value("\t\t\t", "Other"), "\t\t</key>", "\t</key>", "</registry>"});

struct ProbeRun {
  std::vector<std::string> lines;
  // Stays -1 until a run has filled it in, which keeps an unused result apart from an exit status
  // of 0.
  int status = -1;
};

class RegistryCleanupSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("CORVANE_IN_SANDBOX"), nullptr) << "runs only inside the sandbox";
    // Registry files left by an earlier test would add to what a case finds, so both trees start
    // out absent.
    fs::remove_all("/etc/Corvane");
    fs::remove_all("/root/.Corvane");
    // A writable array and not a pointer to a literal, because mkdtemp puts the final name in
    // place of the X characters.
    char pattern[] = "/var/tmp/regclean.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The probe looks for its archive beside itself, so a private copy lets a test give it another
    // install.xml without touching the built program's directory.
    fs::copy_file(REGISTRY_CLEANUP_PROBE, dir_ / "probe");
    // Both directories stay empty. The cleanup only needs to list them, as the declarations come
    // from the archive.
    fs::create_directories(dir_ / "products/Own");
    fs::create_directories(dir_ / "products/Other");
    own_ = (dir_ / "products/Own").string();
    other_ = (dir_ / "products/Other").string();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove_all("/etc/Corvane");
    fs::remove_all("/root/.Corvane");
  }

  // The probe's archive: a ZIP made by zip(1) holding `install_xml` as
  // install.xml, or no install.xml at all when it is null.
  void PlaceArchive(const std::string* install_xml) {
    // zip adds to an archive that already exists. Without this removal an install.xml from the
    // case before would still be found in a case that wants none.
    fs::remove(dir_ / "probe.dat");
    fs::remove_all(dir_ / "archive");
    fs::create_directories(dir_ / "archive");
    // zip needs a member to make an archive from, so the case without install.xml packs a file of
    // another name.
    const fs::path member = dir_ / "archive" / (install_xml ? "install.xml" : "other.xml");
    WriteFile(member, install_xml ? *install_xml : "<other/>");
    // The -j option drops the directories from the stored name: the member is install.xml and not
    // the whole scratch path, and the probe opens it by that bare name.
    ASSERT_EQ(LinuxEx::RunProgram({.executable = "zip",
                                   .arguments = {"-q", "-j", (dir_ / "probe.dat").string(), member.string()}})
                  .exit_status,
              0);
    ::chmod((dir_ / "probe.dat").c_str(), 0644);
  }

  // To be called before each case that compares the files, since a deletion in one case would
  // otherwise show up in the next.
  void PlaceRegistry() {
    WriteFile(kMachineFile, kMachineBefore);
    WriteFile(kUserFile, kUserBefore);
  }

  // Each call is a new process, so the registry is read from the files just written and the locale
  // comes from `environment`. Only standard output is split into lines; error output is captured
  // apart and does not disturb the comparison.
  ProbeRun Probe(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    LinuxEx::RunProgramResult run = LinuxEx::RunProgram({.executable = (dir_ / "probe").string(),
                                                         .arguments = arguments,
                                                         .environment = environment,
                                                         .capture_output = true,
                                                         .capture_error = true});
    ProbeRun result;
    result.status = run.exit_status;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
    return result;
  }

  fs::path dir_;
  std::string own_;
  std::string other_;
};

// Widens byte by byte, which is right for ASCII only; a UTF-8 sequence would become several wrong
// characters.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The error of a "<step> error ..." line, checked as a cleanup error of
// `function` with `text`.
Common::Error CleanupError(const std::string& line, const std::string& step, const char* function,
                           const std::u16string& text) {
  // rfind with position 0 looks at the start of the line alone, so this checks a prefix.
  EXPECT_EQ(line.rfind(step + " error ", 0), 0u) << line;
  // Cuts off the step and its space: for "create" that is 7 characters, leaving the text from
  // "error" on. The min keeps substr from throwing when the line is shorter than that.
  Common::Error error = RegistryProbe::ErrorOfReport(line.substr(std::min(line.size(), step.size() + 1)));
  if (error.Record() == nullptr) return error;
  EXPECT_EQ(error.Code(), kRegistryCleanupError);
  EXPECT_STREQ(error.Record()->function, function);
  // The record's file is the name given to the error module in the cleanup code, not the path of a
  // source file.
  EXPECT_STREQ(error.Record()->file, "linux_install/registry_cleanup");
  EXPECT_EQ(error.Record()->Text(), text);
  return error;
}

TEST_F(RegistryCleanupSandbox, OtherProductsKeepTheValuesTheyDeclare) {
  PlaceArchive(&kInstallXml);
  struct Case {
    const char* what;
    std::vector<std::string> product_dirs;
    bool deleted;
  };
  // In the last case Other is an empty directory, yet it keeps everything: the same install.xml is
  // read for it, so each collected entry finds at least itself and its count leaves 0. Own is
  // skipped in the second case because its path equals the own directory's.
  const Case cases[] = {
      {"the own directory alone", {}, true},
      {"the own directory listed again is not counted", {"Own"}, true},
      {"an existing other directory keeps everything", {"Own", "Other"}, false},
  };
  for (const Case& c : cases) {
    PlaceRegistry();
    std::vector<std::string> arguments = {"run", own_};
    for (const std::string& product : c.product_dirs) arguments.push_back((dir_ / "products" / product).string());
    ProbeRun run = Probe(arguments);
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"create ok", "delete ok"})) << c.what;
    // The whole file is compared, so layout and order of the remaining values count as well as the
    // absence of the deleted ones.
    EXPECT_EQ(ReadFile(kMachineFile), c.deleted ? kMachineAfter : kMachineBefore) << c.what;
    EXPECT_EQ(ReadFile(kUserFile), c.deleted ? kUserAfter : kUserBefore) << c.what;
    // The keys of the missing entries are not made.
    EXPECT_FALSE(fs::exists("/etc/Corvane/Gone.config")) << c.what;
  }
}

TEST_F(RegistryCleanupSandbox, DirectoriesThatCannotBeReadFailTheCreation) {
  PlaceArchive(&kInstallXml);
  WriteFile(dir_ / "products/Plain", "not a directory");
  const std::string missing = (dir_ / "products/Missing").string();
  const std::string plain = (dir_ / "products/Plain").string();
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::u16string text;
    Common::ErrorCode cause;
  };
  // A missing directory gives the plain message ending in "."; a file in its place takes the other
  // branch, which adds the path. The first case lists a good directory before the missing one, so
  // the failure comes during the marking, after the own product was collected.
  const Case cases[] = {
      {"a missing product directory", {"run", own_, other_, missing}, u"Registry cleanup internal error.",
       kFileNotFound},
      {"a missing own directory", {"run", missing, other_}, u"Registry cleanup internal error.", kFileNotFound},
      {"a file in place of a directory", {"run", own_, plain},
       u"Registry cleanup internal error: Invalid directory - " + Wide(plain), kFileOpenError},
  };
  for (const Case& c : cases) {
    PlaceRegistry();
    ProbeRun run = Probe(c.arguments);
    EXPECT_EQ(run.status, 1) << c.what;
    // The probe stops after a failed creation, so there is no line for the deletion.
    ASSERT_EQ(run.lines.size(), 1u) << c.what;
    Common::Error error = CleanupError(run.lines[0], "create", "LoadInstallInfo", c.text);
    ASSERT_NE(error.Record(), nullptr) << c.what;
    // The cause set on a cleanup error is the next record in its chain.
    ASSERT_NE(error.Record()->next, nullptr) << c.what;
    EXPECT_EQ(error.Record()->next->code, c.cause) << c.what;
    EXPECT_EQ(ReadFile(kMachineFile), kMachineBefore) << c.what;
    EXPECT_EQ(ReadFile(kUserFile), kUserBefore) << c.what;
  }
}

TEST_F(RegistryCleanupSandbox, ArchivesWithoutAUsableInstallXml) {
  // Neither element is closed, so the parser has to refuse the document.
  const std::string broken = "<msidb><feature_def>";
  struct Case {
    const char* what;
    const std::string* install_xml;
    std::u16string text;
  };
  const Case cases[] = {
      {"no install.xml", nullptr, u"Registry cleanup internal error: Cannot open file install.xml in resources"},
      {"an install.xml that does not parse", &broken,
       u"Registry cleanup internal error: Cannot parse XML file install.xml in resources"},
  };
  for (const Case& c : cases) {
    PlaceArchive(c.install_xml);
    ProbeRun run = Probe({"run", own_});
    ASSERT_EQ(run.lines.size(), 1u) << c.what;
    Common::Error error = CleanupError(run.lines[0], "create", "LoadInstallInfo", c.text);
    ASSERT_NE(error.Record(), nullptr) << c.what;
    // These two failures are reported with a text alone, so no cause follows.
    EXPECT_EQ(error.Record()->next, nullptr) << c.what;
  }
}

TEST_F(RegistryCleanupSandbox, AMalformedElementIsShownInTheError) {
  struct Case {
    const char* what;
    std::string element;
    std::string written;  // the element as the error shows it, after its declaration
  };
  // The expected texts show how the element is written back: tabs for depth, CR LF after each
  // line, and the unknown attribute kept. In the last case the root element is present, but its
  // text is neither of the two accepted names.
  const Case cases[] = {
      {"no key", "<reg-value extra=\"1\"><root>LOCAL_MACHINE</root><name>n</name></reg-value>",
       "<reg-value extra=\"1\">\r\n\t<root>LOCAL_MACHINE</root>\r\n\t<name>n</name>\r\n</reg-value>\r\n"},
      {"no root", "<reg-value><key>K</key></reg-value>", "<reg-value>\r\n\t<key>K</key>\r\n</reg-value>\r\n"},
      {"an unknown root", "<reg-value><root>HKLM</root><key>K</key></reg-value>",
       "<reg-value>\r\n\t<root>HKLM</root>\r\n\t<key>K</key>\r\n</reg-value>\r\n"},
  };
  for (const Case& c : cases) {
    // A good element first: the bad one fails the whole collection.
    const std::string install_xml = "<msidb><feature_def>" + RegValue("LOCAL_MACHINE", "Software\\Corvane\\Clean\\Agent", "DataDir") +
                                    c.element + "</feature_def></msidb>";
    PlaceArchive(&install_xml);
    PlaceRegistry();
    ProbeRun run = Probe({"run", own_});
    ASSERT_EQ(run.lines.size(), 1u) << c.what;
    // The line feed ends the message's own part, and the byte order mark after it belongs to the
    // saved element. The mark stands in a UTF-16 literal because Wide takes ASCII only.
    const std::u16string text = u"Registry cleanup internal error: Unexpected install-info format in directory " +
                                Wide(own_) + u"\n\uFEFF" + Wide("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n" + c.written);
    Common::Error error = CleanupError(run.lines[0], "create", "CollectRegistryEntriesForUninstall", text);
    EXPECT_EQ(ReadFile(kMachineFile), kMachineBefore) << c.what;
  }
}

// Marking compares keys and names without regard to case, and the same way
// in every locale: a Turkish one upper-cases "i" to a dotted capital.
TEST_F(RegistryCleanupSandbox, MarkingIgnoresCaseInTheRootLocale) {
  const std::string install_xml =
      "<msidb><feature_def>" + RegValue("LOCAL_MACHINE", "Software\\Corvane\\Files\\list", "file_info") +
      "</feature_def></msidb>";
  PlaceArchive(&install_xml);
  // With a locale that is not built, setlocale would fail and the probe would stay in the "C"
  // locale, so the Turkish run would prove nothing.
  ASSERT_TRUE(ProcessorTest::LocaleIsBuilt("tr_TR.UTF-8"));
  // Three arguments make one entry. The first two differ from the declaration in case at most. The
  // third has the dotted capital I, bytes C4 B0, where the declaration has "i". The fourth has the
  // other root, and the last two are one letter short in the key and in the name.
  const std::vector<std::string> marked = {
      "mark", other_,
      "80000002", "SOFTWARE\\CORVANE\\FILES\\LIST", "FILE_INFO",
      "80000002", "software\\corvane\\files\\list", "file_info",
      "80000002", "Software\\Corvane\\F\xC4\xB0les\\L\xC4\xB0st", "F\xC4\xB0LE_\xC4\xB0NFO",
      "80000001", "Software\\Corvane\\Files\\list", "file_info",
      "80000002", "Software\\Corvane\\Files\\lis", "file_info",
      "80000002", "Software\\Corvane\\Files\\list", "file_inf",
  };
  // Under Turkish rules "list" would become a word with a dotted capital: the first entry would
  // then drop to 0 and the third would rise to 1. The same counts are expected in both locales.
  const std::vector<std::string> counts = {"mark ok", "count 1", "count 1", "count 0",
                                           "count 0", "count 0", "count 0"};
  for (const std::vector<std::string>& environment :
       {ProcessorTest::LocaleEnvironment("C.UTF-8"), ProcessorTest::LocaleEnvironment("tr_TR.UTF-8")}) {
    ProbeRun run = Probe(marked, environment);
    EXPECT_EQ(run.status, 0) << environment[1];
    EXPECT_EQ(run.lines, counts) << environment[1];
  }
}

// The shipped install.xml declares where the agent's upgrade tool lies
// (Software\Corvane\UpgradeTool, "executable"): the uninstall deletes that
// value, unless another installed product still declares it.
TEST_F(RegistryCleanupSandbox, TheShippedDescriptionsValue) {
  // The real archive takes the place of the one PlaceArchive makes, so this test depends on what
  // the shipped install.xml declares.
  fs::copy_file(CORVANE_RESOURCE_ARCHIVE, dir_ / "probe.dat");
  ::chmod((dir_ / "probe.dat").c_str(), 0644);
  const fs::path upgrade_file = "/etc/Corvane/UpgradeTool.config";
  // Keep is not declared and shows that the deletion takes one value and not the whole key.
  const std::string before = RegistryFile(
      {"<registry name=\"UpgradeTool\">", Value("\t", "Keep"),
       "\t<value name=\"executable\" type=\"TString\">\"/usr/lib/Corvane/UpgradeTool/upgrade_tool\"</value>",
       "</registry>"});
  struct Case {
    const char* what;
    std::vector<std::string> others;
    bool deleted;
  };
  const Case cases[] = {
      {"the own product alone", {}, true},
      {"another product's directory exists", {other_}, false},
  };
  for (const Case& c : cases) {
    PlaceRegistry();
    WriteFile(upgrade_file, before);
    std::vector<std::string> arguments = {"run", own_};
    arguments.insert(arguments.end(), c.others.begin(), c.others.end());
    ProbeRun run = Probe(arguments);
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"create ok", "delete ok"})) << c.what;
    const std::string after = ReadFile(upgrade_file);
    if (c.deleted) {
      // The quotes are part of the search, so it finds the name attribute and not the same word
      // inside a path.
      EXPECT_EQ(after.find("\"executable\""), std::string::npos) << c.what << "\n" << after;
      EXPECT_NE(after.find("\"Keep\""), std::string::npos) << c.what << "\n" << after;
    } else {
      EXPECT_EQ(after, before) << c.what;
    }
    // Values the description does not declare are never touched.
    EXPECT_EQ(ReadFile(kMachineFile), kMachineBefore) << c.what;
    EXPECT_EQ(ReadFile(kUserFile), kUserBefore) << c.what;
  }
}

// /etc/Corvane on a small tmpfs filled to the last block, in a nested
// sandbox so that the mount goes with it.
TEST_F(RegistryCleanupSandbox, ADeletionThatCannotBeSavedFails) {
  PlaceArchive(&kInstallXml);
  WriteFile(dir_ / "before", kMachineBefore);
  // The original file is copied before the filler takes the remaining blocks, so it is complete
  // while nothing is left for a new version. dd ends with an error when the space runs out and the
  // probe with status 1; "|| true" keeps "set -e" from stopping the script at either.
  const std::string script =
      "set -e\n"
      "probe=$1; dir=$2; own=$3\n"
      "mkdir -p /etc/Corvane\n"
      "mount -t tmpfs -o size=64k regclean-full /etc/Corvane\n"
      "cp \"$dir/before\" /etc/Corvane/Clean.config\n"
      "dd if=/dev/zero of=/etc/Corvane/filler bs=4096 2>/dev/null || true\n"
      "\"$probe\" run \"$own\" || true\n"
      "cmp -s \"$dir/before\" /etc/Corvane/Clean.config && echo intact\n"
      "ls -A /etc/Corvane\n";
  RegistryProbe::NestedRun run =
      RegistryProbe::RunInNestedSandbox(CORVANE_SANDBOX, script, {(dir_ / "probe").string(), dir_.string(), own_});
  ASSERT_EQ(run.status, 0) << run.error_output;
  // Two report lines, "intact" and two file names. If the registry file had changed, "intact"
  // would be missing; a temporary file left behind would add a name, as ls -A lists hidden files
  // too.
  ASSERT_EQ(run.lines.size(), 5u) << run.error_output;
  // Creation only reads install.xml and lists directories, so the full disk does not matter until
  // the deletion.
  EXPECT_EQ(run.lines[0], "create ok");
  Common::Error error = CleanupError(run.lines[1], "delete", "DeleteUnusedRegistryEntries",
                                     u"Registry cleanup internal error: Cannot delete registry entry via "
                                     u"Common::Registry API");
  ASSERT_NE(error.Record(), nullptr);
  ASSERT_NE(error.Record()->next, nullptr);
  // The cause tells a failed save from a failed deletion: the value could be removed in memory,
  // but the file could not be written.
  EXPECT_EQ(error.Record()->next->code, Common::kRegFileSaveFailed);
  EXPECT_EQ(run.lines[2], "intact");
  EXPECT_EQ(run.lines[3], "Clean.config");
  EXPECT_EQ(run.lines[4], "filler");
}

}  // namespace
