// The package queries over a bundle of generated packages: loading every
// .rpm member and reading all six attributes, the size, the requirements
// and the conflicts of each, against rpm's own query of the same tags over
// the same files, once in one process for all files and once per file.
// The packages are built with rpmbuild and zipped in a fresh temporary
// directory, removed at the end; the rpm processes get that directory as
// their home, so nothing else is written.
//
//   package_query [packages]    (default 200)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/zip_file.h"
#include "core/linex/run_program.h"
#include "linux_install/options/options.h"
#include "linux_install/package_list/package_list.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

LinuxEx::RunProgramResult MustRun(const LinuxEx::RunProgramOptions& options) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram(options);
  if (r.exit_status != 0) bench::Die(LinuxEx::CommandText(options) + " failed: " + r.error_output);
  return r;
}

// Packages bench-001 ... bench-N from one recipe whose subpackages a Lua
// loop writes, each with a requirement and a conflict.
void BuildPackages(const std::string& work, int count) {
  const std::string recipe = work + "/generated.rpmdef";
  FILE* out = std::fopen(recipe.c_str(), "w");
  if (out == nullptr) bench::Die("cannot write " + recipe);
  std::fputs(
      "Name: bench-base\nVersion: 1.0\nRelease: 1\nSummary: Base of the generated packages\nLicense: GPL\n"
      "BuildArch: noarch\nAutoReqProv: no\n%description\nGenerated packages.\n"
      "%{lua:\n"
      "for i = 1, tonumber(rpm.expand('%{count}')) do\n"
      "  print(string.format('%%package -n bench-%03d\\nSummary: Generated package %d\\n', i, i))\n"
      "  print('Requires: dkms\\nConflicts: bench-old\\n')\n"
      "  print(string.format('%%description -n bench-%03d\\nPackage %d of the benchmark.\\n', i, i))\n"
      "  print(string.format('%%files -n bench-%03d\\n', i))\n"
      "end\n"
      "}\n%prep\n%build\n%install\n%files\n",
      out);
  std::fclose(out);
  MustRun({.executable = "bash",
           .arguments = {"-c",
                         "set -e; source \"$1\"; rpmbuild_tree_begin \"$2\"; "
                         "rpmbuild_in_tree --define \"count $3\" \"$4\"; rpmbuild_tree_end; rm -f \"$2\"/bench-base-*",
                         "build", std::string(CORVANE_SOURCE_DIR) + "/rpmvault/rpmbuild_tree.sh", work + "/rpms",
                         std::to_string(count), recipe},
           .capture_error = true});
}

const char* kAllTags = "%{NAME}\\n%{SUMMARY}\\n%{DESCRIPTION}\\n%{VERSION}\\n%{RELEASE}\\n%{VENDOR}\\n%{SIZE}\\n"
                       "[%{REQUIRENAME};]\\n[%{CONFLICTNAME};]\\n";

// Ours: the bundle opened as a directory, every package loaded and asked
// everything.
double LoadAndReadAll(const std::string& bundle, size_t expected) {
  const auto start = Clock::now();
  std::unique_ptr<posix_dir> current(CreatePosixDir());
  std::unique_ptr<si_file> file(current->OpenI(std::u16string(bundle.begin(), bundle.end()).c_str(), 0));
  std::unique_ptr<si_dir> archive(OpenZipFile(dynamic_cast<ri_file*>(file.release())));
  if (!archive) bench::Die("cannot open " + bundle);
  size_t answers = 0;
  {
    PackageManager manager;
    manager.LoadRpms(*archive);
    for (Package* package : manager.Packages()) {
      Processor::String text;
      for (int index = 0; index < kPackageAttributeCount; ++index) {
        package->GetAttribute(PackageAttribute(index), text);
        answers += text.isEmpty() ? 0 : 1;
      }
      answers += package->GetSize() > 0 ? 0 : 1;
      DependencyList required;
      package->GetRequires(required);
      std::vector<std::string> conflicts;
      package->GetConflicts(conflicts);
      answers += required.size() + conflicts.size();
    }
    if (manager.Packages().size() != expected) bench::Die("not every package loaded");
  }
  const double seconds = Seconds(start);
  if (answers == 0) bench::Die("no answers");
  return seconds;
}

double RpmOnce(const std::vector<std::string>& files) {
  const auto start = Clock::now();
  std::vector<std::string> arguments = {"-qp", "--queryformat", kAllTags};
  arguments.insert(arguments.end(), files.begin(), files.end());
  LinuxEx::RunProgramResult r = MustRun({.executable = "rpm", .arguments = arguments, .capture_output = true});
  const double seconds = Seconds(start);
  // Nine lines a package: every file was read.
  if (static_cast<size_t>(std::count(r.output.begin(), r.output.end(), '\n')) != 9 * files.size())
    bench::Die("rpm did not answer for every file");
  return seconds;
}

double RpmPerFile(const std::vector<std::string>& files) {
  const auto start = Clock::now();
  for (const std::string& file : files)
    MustRun({.executable = "rpm", .arguments = {"-qp", file, "--queryformat", kAllTags}, .capture_output = true});
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  if (count < 1 || count > 999) bench::Die("packages: 1 to 999");
  bench::ScratchDir scratch("package_query");
  const std::string work = scratch.path();
  // rpm makes its database directory under the home directory at each query.
  ::setenv("HOME", work.c_str(), 1);
  BuildPackages(work, count);

  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(work + "/rpms"))
    if (entry.path().extension() == ".rpm") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  if (files.size() != static_cast<size_t>(count)) bench::Die("rpmbuild made " + std::to_string(files.size()));
  const std::string bundle = work + "/bundle.zip";
  std::vector<std::string> zip = {"-q", "-j", bundle};
  zip.insert(zip.end(), files.begin(), files.end());
  MustRun({.executable = "zip", .arguments = zip});

  std::string temp = work + "/tmp";
  fs::create_directories(temp);
  g_options.tmp_dir = temp.data();
  std::string bundle_option = bundle;
  g_options.packages_bundle = bundle_option.data();

  double ours = 1e9, once = 1e9, per_file = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    ours = std::min(ours, LoadAndReadAll(bundle, files.size()));
    once = std::min(once, RpmOnce(files));
    per_file = std::min(per_file, RpmPerFile(files));
  }
  std::printf("%d packages, best of %d rounds\n", count, kRounds);
  std::printf("%-44s %9.3f s\n", "load + every question (PackageManager)", ours);
  std::printf("%-44s %9.3f s   ours / peer %7.1f\n", "rpm -qp --queryformat, one process", once, ours / once);
  std::printf("%-44s %9.3f s   ours / peer %7.1f\n", "rpm -qp --queryformat, once per file", per_file,
              ours / per_file);
  g_options.tmp_dir = nullptr;
  g_options.packages_bundle = nullptr;
  return 0;
}
