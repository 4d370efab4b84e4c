// The yum stand-in's repository, from a C++ test inside the sandbox: the
// given packages in a file:// repository made by createrepo_c, and the
// private dnf configuration that the stand-in (tests/standins/yum) runs dnf
// with.
//
//   Standins::Install("yum");
//   Standins::MakeYumRepository({packages + "/fixture-epoch-3.1-1.noarch.rpm"});
//   Standins::MakeYumCache();   // else the first "-C" run finds no cache
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "tests/standins/standins.h"

namespace Standins {

inline const std::string kYumDir = kRoot + "/yum";
inline const std::string kYumConfig = kYumDir + "/dnf.conf";

// Replaces the repository by one holding exactly `packages` and forgets
// dnf's cache of the old one.
inline void MakeYumRepository(const std::vector<std::string>& packages) {
  namespace fs = std::filesystem;
  const std::string repo = kYumDir + "/repo";
  std::error_code ignored;
  fs::remove_all(repo, ignored);
  fs::remove_all(kYumDir + "/cache", ignored);
  fs::create_directories(repo);
  for (const std::string& package : packages)
    fs::copy_file(package, repo + "/" + fs::path(package).filename().string());
  LinuxEx::RunProgramResult made = LinuxEx::RunProgram(
      {.executable = "createrepo_c", .arguments = {"-q", repo}, .capture_output = true, .error_into_output = true});
  EXPECT_EQ(made.exit_status, 0) << made.output;
  Internal::WriteFile(kYumConfig,
                      "[main]\n"
                      "cachedir=" + kYumDir + "/cache\n"
                      "persistdir=" + kYumDir + "/persist\n"
                      "logdir=" + kYumDir + "/log\n"
                      "reposdir=" + kYumDir + "/repos.d\n"
                      "gpgcheck=0\n"
                      "plugins=0\n"
                      "\n"
                      "[fixtures]\n"
                      "name=fixtures\n"
                      "baseurl=file://" + repo + "\n"
                      "enabled=1\n"
                      "gpgcheck=0\n"
                      "metadata_expire=never\n");
}

// dnf's cache of the repository, as "dnf makecache" leaves it; not traced.
inline void MakeYumCache() {
  LinuxEx::RunProgramResult made = LinuxEx::RunProgram({.executable = "dnf",
                                                        .arguments = {"--config", kYumConfig, "--releasever", "7",
                                                                      "--noplugins", "-q", "makecache"},
                                                        .capture_output = true,
                                                        .error_into_output = true});
  EXPECT_EQ(made.exit_status, 0) << made.output;
}

}  // namespace Standins
