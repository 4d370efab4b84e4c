// reg-value entries written into the real registry files under /etc/Corvane
// and a user's home, by the probe program; runs as root inside the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/registry_entry/registry_entry.h"
#include "linux_install/registry_entry/tests/probe_support.h"

namespace {

namespace fs = std::filesystem;

// Under LOCAL_MACHINE the third part of the key names the file: Software\Corvane\Entries is stored
// in Entries.config, and deeper parts become nested key elements.
const std::string kMachineFile = "/etc/Corvane/Entries.config";

using RegistryProbe::ReadFile;
using RegistryProbe::RegistryFile;
using RegistryProbe::WriteFile;

// Gives each test an empty machine registry and a temporary directory with its own copy of the
// probe. Entries are applied by running that probe as a separate process, so the tests compare
// what reached the disk and can run the write as another user.
class RegistryEntrySandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("CORVANE_IN_SANDBOX"), nullptr) << "runs only inside the sandbox";
    fs::remove_all("/etc/Corvane");
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array. The
    // directory it makes is open to its owner alone; the mode is widened afterwards so that the
    // unprivileged user can reach the probe and the fragments.
    char pattern[] = "/var/tmp/regentry.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);
    fs::copy_file(REGISTRY_ENTRY_PROBE, dir_ / "probe");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove_all("/etc/Corvane");
  }

  // A reg-value document of `children`, readable by everyone.
  std::string Fragment(const std::string& children) {
    // The counter gives every fragment of a test its own file, which lets a test prepare several
    // before it runs any. The children are inserted without escaping and must already be
    // well-formed XML.
    const fs::path path = dir_ / ("fragment" + std::to_string(fragments_++) + ".xml");
    WriteFile(path, "<reg-value>" + children + "</reg-value>");
    ::chmod(path.c_str(), 0644);
    return path;
  }

  // The probe's report line for `fragment`, run as `user` when given.
  std::string Apply(const std::string& fragment, const std::string& user = "") {
    const std::string probe = (dir_ / "probe").string();
    LinuxEx::RunProgramOptions options{.executable = probe, .arguments = {fragment}, .capture_output = true,
                                       .capture_error = true};
    // runuser starts the probe under the other account, so CURRENT_USER means that user's registry
    // and new files belong to that user.
    if (!user.empty()) {
      options.executable = "runuser";
      options.arguments = {"-u", user, "--", probe, fragment};
    }
    LinuxEx::RunProgramResult run = LinuxEx::RunProgram(options);
    // These checks do not stop the helper; the report line is still returned, so the caller's
    // comparison fails as well and adds its own description.
    EXPECT_EQ(run.start_error, 0);
    EXPECT_EQ(run.error_output, "");
    // One fragment makes one report line. Without a newline find gives npos, and substr then
    // returns the whole output.
    return run.output.substr(0, run.output.find('\n'));
  }

  fs::path dir_;
  int fragments_ = 0;
};

TEST_F(RegistryEntrySandbox, EntriesAgainstPriorStates) {
  struct Case {
    const char* what;
    std::string children;
    std::vector<std::string> prior;  // lines of Entries.config; none: no file
    std::vector<std::string> after;  // none: no file
  };
  // No type is given here, so cases that add none use the default "string" and are written as
  // text.
  const std::string machine = "<root>LOCAL_MACHINE</root><key>Software\\Corvane\\Entries</key>";
  const std::string old_value = "\t<value name=\"v\" type=\"TString\">\"old\"</value>";
  const std::string other_value = "\t<value name=\"other\" type=\"TString\">\"kept\"</value>";
  // Each case pairs the file before the write with the exact file after it. Some expected results
  // follow from small rules: "12abc" stops at the first letter and gives 12, and "  -5" wraps to
  // 4294967296 - 5 = 4294967291. The entry named V finds the existing v, so the value changes but
  // the stored name does not. A bracketed name that nothing resolves still leaves the key behind,
  // hence a registry element without values instead of no file.
  const Case cases[] = {
      {"without a name only the key is made",
       "<root>LOCAL_MACHINE</root><key>Software\\Corvane\\Entries\\Only\\Deeper</key><value>x</value>",
       {},
       {"<registry name=\"Entries\">", "\t<key name=\"Only\">", "\t\t<key name=\"Deeper\" />", "\t</key>",
        "</registry>"}},
      {"overwrite 0 keeps a present value",
       machine + "<name>v</name><value>new</value><overwrite>0</overwrite>",
       {"<registry name=\"Entries\">", old_value, "</registry>"},
       {"<registry name=\"Entries\">", old_value, "</registry>"}},
      {"overwrite 0 writes a missing value",
       machine + "<name>v</name><value>new</value><overwrite>0</overwrite>",
       {},
       {"<registry name=\"Entries\">", "\t<value name=\"v\" type=\"TString\">\"new\"</value>", "</registry>"}},
      {"an empty overwrite replaces; the name keeps its case",
       machine + "<name>V</name><value>new</value><overwrite/>",
       {"<registry name=\"Entries\">", other_value, old_value, "</registry>"},
       {"<registry name=\"Entries\">", other_value, "\t<value name=\"v\" type=\"TString\">\"new\"</value>",
        "</registry>"}},
      {"a number takes the leading digits",
       machine + "<name>n</name><value>12abc</value><type>number</type>",
       {},
       {"<registry name=\"Entries\">", "\t<value name=\"n\" type=\"Tdword\">\"12\"</value>", "</registry>"}},
      {"a number without digits is 0, over a text value",
       machine + "<name>v</name><value>abc</value><type>number</type>",
       {"<registry name=\"Entries\">", old_value, "</registry>"},
       {"<registry name=\"Entries\">", "\t<value name=\"v\" type=\"Tdword\">\"0\"</value>", "</registry>"}},
      {"a negative number",
       machine + "<name>n</name><value>  -5</value><type>number</type>",
       {},
       {"<registry name=\"Entries\">", "\t<value name=\"n\" type=\"Tdword\">\"4294967291\"</value>",
        "</registry>"}},
      {"the application data placeholder becomes /var/lib",
       machine + "<name>v</name><value>[CommonAppDataFolder]\\app\\data</value>",
       {},
       {"<registry name=\"Entries\">", "\t<value name=\"v\" type=\"TString\">\"/var/lib/app/data\"</value>",
        "</registry>"}},
      {"only the first occurrence is replaced",
       machine + "<name>v</name><value>[CommonAppDataFolder]\\a;[CommonAppDataFolder]\\b</value>",
       {},
       {"<registry name=\"Entries\">",
        "\t<value name=\"v\" type=\"TString\">\"/var/lib/a;[CommonAppDataFolder]/b\"</value>", "</registry>"}},
      {"backslashes without a placeholder stay",
       machine + "<name>v</name><value>C:\\dir</value>",
       {},
       {"<registry name=\"Entries\">", "\t<value name=\"v\" type=\"TString\">\"C:\\dir\"</value>", "</registry>"}},
      {"an unknown placeholder creates no value",
       machine + "<name>v</name><value>[OtherFolder]</value>",
       {},
       {"<registry name=\"Entries\">", "</registry>"}},
      {"an unknown placeholder deletes the value that holds it",
       machine + "<name>v</name><value>[OtherFolder]</value>",
       {"<registry name=\"Entries\">", other_value,
        "\t<value name=\"v\" type=\"TString\">\"[OtherFolder]\"</value>", "</registry>"},
       {"<registry name=\"Entries\">", other_value, "</registry>"}},
      {"an unknown placeholder leaves another text",
       machine + "<name>v</name><value>[OtherFolder]</value>",
       {"<registry name=\"Entries\">", old_value, "</registry>"},
       {"<registry name=\"Entries\">", old_value, "</registry>"}},
      {"a text entry leaves a number",
       machine + "<name>v</name><value>new</value>",
       {"<registry name=\"Entries\">", "\t<value name=\"v\" type=\"Tdword\">\"7\"</value>", "</registry>"},
       {"<registry name=\"Entries\">", "\t<value name=\"v\" type=\"Tdword\">\"7\"</value>", "</registry>"}},
  };
  for (const Case& c : cases) {
    // Every case starts without the directory, so nothing written by the previous one can leak
    // into its result.
    fs::remove_all("/etc/Corvane");
    if (!c.prior.empty()) WriteFile(kMachineFile, RegistryFile(c.prior));
    EXPECT_EQ(Apply(Fragment(c.children)), "ok") << c.what;
    if (c.after.empty())
      EXPECT_FALSE(fs::exists(kMachineFile)) << c.what;
    else
      EXPECT_EQ(ReadFile(kMachineFile), RegistryFile(c.after)) << c.what;
  }
}

TEST_F(RegistryEntrySandbox, CurrentUserEntriesGoToTheUsersHome) {
  // The rest needs this account, so a failed useradd ends the test at once. The home directory is
  // named explicitly because the paths below depend on it.
  ASSERT_EQ(LinuxEx::RunProgram({.executable = "useradd", .arguments = {"-m", "-d", "/home/regentry", "regentry"}})
                .exit_status,
            0);
  EXPECT_EQ(Apply(Fragment("<root>CURRENT_USER</root><key>Software\\Corvane\\Entries</key><name>v</name>"
                           "<value>[CommonAppDataFolder]\\mine</value>"),
                  "regentry"),
            "ok");
  // In the user's registry the file stands for the first part of the key, Software, so Corvane and
  // Entries appear as nested keys. In the machine registry those parts choose the directory and
  // the file.
  const fs::path file = "/home/regentry/.Corvane/.hkcu_Software.config";
  EXPECT_EQ(ReadFile(file), RegistryFile({"<registry name=\"Software\">", "\t<key name=\"Corvane\">",
                                          "\t\t<key name=\"Entries\">",
                                          "\t\t\t<value name=\"v\" type=\"TString\">\"/var/lib/mine\"</value>",
                                          "\t\t</key>", "\t</key>", "</registry>"}));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  struct stat home {};
  ASSERT_EQ(::stat("/home/regentry", &home), 0);
  // Comparing with the owner of the home directory avoids assuming a user number.
  EXPECT_EQ(info.st_uid, home.st_uid);
  // Nothing may end up in the machine registry, nor in the home of root, who started the test.
  EXPECT_FALSE(fs::exists("/etc/Corvane"));
  EXPECT_FALSE(fs::exists("/root/.Corvane/.hkcu_Software.config"));
  (void)LinuxEx::RunProgram({.executable = "userdel", .arguments = {"-r", "regentry"}});
}

// /etc/Corvane on a small tmpfs filled to the last block, in a nested
// sandbox so that the mount goes with it.
TEST_F(RegistryEntrySandbox, AFailedSaveIsThrownAndTheFileStays) {
  // Both entries use the key Software\Corvane\Full and so share Full.config: the first creates the
  // file while there is room, the second has to save it again on the full disk.
  const std::string prior = Fragment("<root>LOCAL_MACHINE</root><key>Software\\Corvane\\Full</key><name>keep</name>"
                                     "<value>old</value>");
  const std::string next = Fragment("<root>LOCAL_MACHINE</root><key>Software\\Corvane\\Full</key><name>new</name>"
                                    "<value>lost</value>");
  // The mount hides the file made by the first probe run, so a copy is put back before dd uses up
  // the remaining space. Under set -e a failing command would end the script; dd, which stops when
  // the space runs out, and the second probe, which exits with 1 on an error, are therefore
  // followed by "|| true". A failed cmp does not end it either, but "intact" is then not printed.
  const std::string script =
      "set -e\n"
      "probe=$1; dir=$2; prior=$3; next=$4\n"
      "\"$probe\" \"$prior\"\n"
      "cp /etc/Corvane/Full.config \"$dir/before\"\n"
      "mount -t tmpfs -o size=64k regentry-full /etc/Corvane\n"
      "cp \"$dir/before\" /etc/Corvane/Full.config\n"
      "dd if=/dev/zero of=/etc/Corvane/filler bs=4096 2>/dev/null || true\n"
      "\"$probe\" \"$next\" || true\n"
      "cmp -s \"$dir/before\" /etc/Corvane/Full.config && echo intact\n"
      "ls -A /etc/Corvane\n";
  // The four arguments arrive as $1 to $4, in the order in which the script names them.
  RegistryProbe::NestedRun run =
      RegistryProbe::RunInNestedSandbox(CORVANE_SANDBOX, script, {(dir_ / "probe").string(), dir_.string(), prior, next});
  ASSERT_EQ(run.status, 0) << run.error_output;
  // Two report lines, "intact" and two file names make five. The check is fatal because the lines
  // are indexed below; a changed file or a leftover temporary file alters the count.
  ASSERT_EQ(run.lines.size(), 5u) << run.error_output;
  EXPECT_EQ(run.lines[0], "ok");
  // A line that is not an error report decodes to success, so an unexpected "ok" fails the
  // comparison of codes.
  Common::Error error = RegistryProbe::ErrorOfReport(run.lines[1]);
  EXPECT_EQ(error.Code(), Common::kRegFileSaveFailed) << run.lines[1];
  EXPECT_EQ(run.lines[2], "intact");
  // No temporary file is left beside the registry file.
  EXPECT_EQ(run.lines[3], "Full.config");
  // ls -A also lists hidden names. Full.config comes before filler when names are sorted by byte
  // value, as in the C locale, where capitals precede small letters.
  EXPECT_EQ(run.lines[4], "filler");
}

}  // namespace
