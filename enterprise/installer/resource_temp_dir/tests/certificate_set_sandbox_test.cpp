// Certificate sets in a copy of a small program whose resource archive is
// the ".dat" file beside it. The copy runs with a /tmp of its own (a fresh
// tmpfs in a private mount namespace), so what it leaves there is exact.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/linex/run_program.h"

namespace {

namespace fs = std::filesystem;

class CertificateSetSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("CORVANE_IN_SANDBOX"), nullptr) << "runs only inside the sandbox";
    char pattern[] = "/var/tmp/certset.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The probe copied to `dir_`/probe with `archive` beside it as probe.dat.
  std::string PlaceProbe(const fs::path& archive) {
    const fs::path probe = dir_ / "probe";
    fs::copy_file(CERTIFICATE_SET_PROBE, probe);
    fs::copy_file(archive, dir_ / "probe.dat");
    ::chmod((dir_ / "probe.dat").c_str(), 0644);
    return probe;
  }

  // Runs the probe with a fresh tmpfs on /tmp; its output.
  std::string RunProbe(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                     "mount -t tmpfs -o mode=1777 probe-tmp /tmp && exec \"$0\" \"$@\"",
                                     (dir_ / "probe").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    LinuxEx::RunProgramResult run = LinuxEx::RunProgram(
        {.executable = "/usr/bin/unshare", .arguments = argv, .capture_output = true, .error_into_output = true});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    return run.output;
  }

  static bool SameBytes(const fs::path& a, const fs::path& b) {
    return LinuxEx::RunProgram({.executable = "/usr/bin/cmp", .arguments = {"-s", a.string(), b.string()}})
               .exit_status == 0;
  }

  fs::path dir_;
};

TEST_F(CertificateSetSandbox, BundleOfTheArchiveIsExtractedWholeIntoPrivateDirectories) {
  // The installer's own archive carries the machine's public root bundle,
  // well over one 64 KiB copy block.
  const fs::path bundle = "/etc/ssl/certs/ca-certificates.crt";
  ASSERT_GT(fs::file_size(bundle), 65536u);
  PlaceProbe(CORVANE_RESOURCE_ARCHIVE);
  fs::create_directory(dir_ / "out");

  std::istringstream lines(RunProbe({"two-sets", (dir_ / "out").string()}));
  const std::regex set_line(R"(set (/tmp/([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}))/cert_bundle\.pem 700)");
  std::vector<std::string> directories;
  std::string line, left;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_match(line, match, set_line))
      directories.push_back(match[1]);
    else if (line.rfind("tmp:", 0) == 0)
      left = line;
    else
      ADD_FAILURE() << "unexpected: " << line;
  }
  ASSERT_EQ(directories.size(), 2u);
  EXPECT_NE(directories[0], directories[1]);
  EXPECT_TRUE(SameBytes(bundle, dir_ / "out/1.pem"));
  EXPECT_TRUE(SameBytes(bundle, dir_ / "out/2.pem"));
  EXPECT_EQ(left, "tmp:") << "every set removes its file and its directory";
}

TEST_F(CertificateSetSandbox, MissingMemberFailsAndLeavesNoDirectory) {
  const fs::path source = dir_ / "src";
  fs::create_directory(source);
  std::ofstream(source / "other.txt") << "not the bundle\n";
  ASSERT_EQ(LinuxEx::RunProgram({.executable = "/usr/bin/zip",
                                 .arguments = {"-q", "-j", (dir_ / "without.zip").string(), (source / "other.txt").string()}})
                .exit_status,
            0);
  PlaceProbe(dir_ / "without.zip");
  EXPECT_EQ(RunProbe({"one-set"}), "error ExtractZipFile An internal error.\ntmp:\n");
}

}  // namespace
