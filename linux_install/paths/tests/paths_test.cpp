/*
 * Checks the installer's paths from outside by running a copy of the probe program and comparing
 * the lines it prints. Each test makes a ProbeCopy, which owns a scratch directory, puts a
 * resource archive beside the program with AddArchive, and then calls Run. The archive has to be
 * there before the run, since its string rows decide the brand and family names. The cases cover
 * missing rows, a change of language during the run and a brand given without a family name.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/linex/run_program.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory holding a copy of the probe, optionally with a
// resource archive beside it (probe.dat) made by zip from string tables.
class ProbeCopy {
 public:
  ProbeCopy() {
    // mkdtemp replaces the X's inside dir_ itself, so later uses of dir_ see the real name.
    dir_ = testing::TempDir() + "paths_XXXXXX";
    if (!::mkdtemp(dir_.data())) ADD_FAILURE() << "mkdtemp";
    fs::copy_file(PATHS_PROBE, dir_ + "/probe");
  }
  ~ProbeCopy() { fs::remove_all(dir_); }

  // One resource.xml per language ("" for the archive root).
  void AddArchive(const std::vector<std::pair<std::string, std::string>>& tables,
                  const std::string& locales) {
    // Each language gets its own subdirectory: the rows for "de" land in tree/de/resource.xml,
    // those for "" in tree/resource.xml.
    std::string tree = dir_ + "/tree";
    for (const auto& [language, rows] : tables) {
      std::string where = language.empty() ? tree : tree + "/" + language;
      fs::create_directories(where);
      std::ofstream(where + "/resource.xml")
          << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resource>\n" << rows << "</resource>\n";
    }
    // The stream does not create directories, so tree exists here only because at least one table
    // was written first.
    std::ofstream(tree + "/locales") << locales;
    // zip runs inside tree with "." as its input, which stores the entries relative to the archive
    // root instead of under the scratch path.
    LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
        {.executable = "zip", .arguments = {"-qr", dir_ + "/probe.dat", "."},
         .working_directory = tree});
    // A failed assertion leaves only this helper; the calling test goes on, already marked as
    // failed.
    ASSERT_EQ(r.exit_status, 0);
    ::chmod((dir_ + "/probe.dat").c_str(), 0644);
  }

  std::string Run(std::vector<std::string> arguments = {}) {
    LinuxEx::RunProgramResult r = LinuxEx::RunProgram({.executable = dir_ + "/probe",
                                                       .arguments = std::move(arguments),
                                                       .capture_output = true,
                                                       .capture_error = true});
    EXPECT_EQ(r.exit_status, 0) << r.error_output;
    // A missing row is also reported as an assertion on standard error.
    return r.output;
  }

 private:
  std::string dir_;
};

TEST(InstallPathsTest, WithoutTheStringRowsTheFallbacksServe) {
  ProbeCopy probe;
  // The archive holds a version row but neither brand_name nor product_family_short_name, so both
  // fallbacks are exercised.
  probe.AddArchive({{"", "<string name=\"version\">12.5.12420</string>\n"}}, "en");
  EXPECT_EQ(probe.Run(),
            "brand=/usr/lib/Corvane\n"
            "system_libs=/usr/lib/Corvane/system_libs/5.3.0\n"
            "family=/usr/lib/Corvane/Quillstream\n"
            "dms_role=/usr/lib/Corvane/Quillstream/role_is_dms\n"
            "temp=/var/tmp/RPMS.XXXXXX\n");
  EXPECT_NE(probe.Run({"/srv/scratch"}).find("temp=/srv/scratch/RPMS.XXXXXX\n"), std::string::npos);
}

TEST(InstallPathsTest, BrandFromTheStringTableKeptForTheRun) {
  ProbeCopy probe;
  // The probe asks for its paths before it switches to "de", so Zweig is already kept when Ast
  // becomes the current brand row.
  probe.AddArchive({{"", "<string name=\"brand_name\">Zweig</string>\n"
                         "<string name=\"product_family_short_name\">Blatt</string>\n"},
                    {"de", "<string name=\"brand_name\">Ast</string>\n"}},
                   "en,de");
  // After the change of language the table answers anew, the paths do not.
  EXPECT_EQ(probe.Run({"/var/tmp", "de"}),
            "brand=/usr/lib/Zweig\n"
            "system_libs=/usr/lib/Zweig/system_libs/5.3.0\n"
            "family=/usr/lib/Zweig/Blatt\n"
            "dms_role=/usr/lib/Zweig/Blatt/role_is_dms\n"
            "temp=/var/tmp/RPMS.XXXXXX\n"
            "brand_after=/usr/lib/Zweig\n"
            "row_after=Ast\n");
}

TEST(InstallPathsTest, FamilyFallbackUnderAGivenBrand) {
  ProbeCopy probe;
  // Only the family row is missing: its fallback must apply under the brand from the table, not
  // bring the fallback brand along.
  probe.AddArchive({{"", "<string name=\"brand_name\">Zweig</string>\n"}}, "en");
  EXPECT_NE(probe.Run().find("family=/usr/lib/Zweig/Quillstream\n"), std::string::npos);
}

}  // namespace
