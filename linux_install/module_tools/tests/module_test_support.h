// The world of the snapshot-module tests: a package bundle of their own
// (a ZIP archive holding the distribution rules and the prebuilt-kernel
// list they choose), and the distribution flags that come from it, loaded
// the way a run loads them.
//
//   ModuleTest::Bundle bundle(dir, {.flags = "LV_MANUAL | LV_VIRTUOZZO"});
//   ... HasDistributionFlag(LV_MANUAL) holds until `bundle` goes ...
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/data_files/data_files.h"
#include "linux_install/distribution/distribution.h"
#include "linux_install/options/options.h"
#include "tests/standins/standins.h"

namespace ModuleTest {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  EXPECT_TRUE(out.good()) << path;
}

// How often `part` occurs in `text`.
inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The calls of a stand-in tool, each as its arguments joined by blanks.
inline std::vector<std::string> CallsOf(const std::string& tool) {
  std::vector<std::string> calls;
  for (const Standins::Call& call : Standins::ReadTrace(tool)) {
    std::string line;
    for (const std::string& argument : call.arguments) line += (line.empty() ? "" : " ") + argument;
    calls.push_back(line);
  }
  return calls;
}

// Every stand-in's calls and answers forgotten (the stand-ins stay).
inline void ForgetStandinCalls() {
  std::filesystem::remove_all(Standins::kRoot + "/answers");
  std::filesystem::create_directory(Standins::kRoot + "/answers");
  std::filesystem::permissions(Standins::kRoot + "/answers", std::filesystem::perms(01777));
  WriteFile(Standins::kRoot + "/trace", "");
}

// A stand-in of tests/standins at an absolute path for the life of the
// object; whatever stood there (the system's own tool) is put back after.
class PlacedStandin {
 public:
  PlacedStandin(const std::string& name, const std::string& path) : path_(path), saved_(path + ".corvane-saved") {
    std::error_code error;
    had_original_ = std::filesystem::symlink_status(path_, error).type() != std::filesystem::file_type::not_found;
    if (had_original_) std::filesystem::rename(path_, saved_);
    EXPECT_EQ(Standins::Install(name, path_), path_);
  }
  ~PlacedStandin() {
    std::error_code error;
    std::filesystem::remove(path_, error);
    if (had_original_) std::filesystem::rename(saved_, path_, error);
  }
  PlacedStandin(const PlacedStandin&) = delete;
  PlacedStandin& operator=(const PlacedStandin&) = delete;

 private:
  std::string path_;
  std::string saved_;
  bool had_original_ = false;
};

struct BundleContent {
  // The flags of the one distribution rule ("LV_MANUAL | LV_VIRTUOZZO");
  // none: the bundle carries no rules and no distribution is detected.
  std::optional<std::string> flags{};
  // voltrap26_modules.lst as it stands; none: the bundle lacks it.
  std::optional<std::string> kernel_list{};
};

// The bundle for the life of the object: written under `dir`, named by
// --packages-bundle, and its rules loaded (a rule that matches a release
// file of its own); afterwards no bundle and no rules.
class Bundle {
 public:
  Bundle(const std::string& dir, const BundleContent& content) : path_(dir + "/bundle.zip") {
    const std::string members = dir + "/bundle-members";
    std::filesystem::remove_all(members);
    std::filesystem::remove(path_);
    std::vector<std::string> arguments = {"-qj", path_};
    if (content.flags) {
      WriteFile(members + "/release", "Corvane module test system\n");
      WriteFile(members + "/def_config", "kmodtest.file=" + members + "/release\n" +
                                             "kmodtest.substr=module test system\n" +
                                             "kmodtest.flags=" + *content.flags + "\n");
      arguments.push_back(members + "/def_config");
    }
    if (content.kernel_list) {
      WriteFile(members + "/voltrap26_modules.lst", *content.kernel_list);
      arguments.push_back(members + "/voltrap26_modules.lst");
    }
    // zip wants at least one member.
    if (arguments.size() == 2) {
      WriteFile(members + "/readme", "no rules\n");
      arguments.push_back(members + "/readme");
    }
    LinuxEx::RunProgramResult zipped =
        LinuxEx::RunProgram({.executable = "zip", .arguments = arguments, .capture_error = true});
    EXPECT_EQ(zipped.exit_status, 0) << zipped.error_output;
    // The bundle is written anew under the same path: it must be opened
    // anew too.
    ClosePackageBundles();
    SetOptionText(g_options.packages_bundle, path_.c_str());
    LoadDistributionConfig();
  }
  ~Bundle() {
    SetOptionText(g_options.packages_bundle, nullptr);
    ClosePackageBundles();
    LoadDistributionConfig();
  }
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace ModuleTest
