// The install transaction's dependency work: CheckDependencies pulling a
// whole package graph in from one package, SortByDependencies and ToXml,
// over 1,000 and 10,000 described packages (to show how the time grows),
// and over 200 generated .rpm packages, whose requirements come from rpm's
// package queries, against `rpm -qp --requires` over the same 200 files in
// the same run, in one process and in one process per file. rpm queries
// make rpm's database directory, so this runs only inside
// tests/sandbox/run-in-sandbox.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/file/unix/posix_dir.h"
#include "core/linex/run_program.h"
#include "linux_install/install_transaction/install_transaction.h"
#include "linux_install/options/options.h"

namespace {

using Timer = std::chrono::steady_clock;

double Ms(Timer::time_point start) { return std::chrono::duration<double, std::milli>(Timer::now() - start).count(); }

// Installs nothing: the benchmark never runs the tool.
class NoMethod : public InstallMethod {
 public:
  void Install(Package*, rpmProgress*, bool) override {}
  void Uninstall(Package*) override {}
  // Answers yes to any name, which covers libc.so.6, the one requirement that lies outside the
  // described graph.
  bool IsProvided(const std::string&) override { return true; }
  void Prepare() override {}
};

// Widens byte by byte, which is right for ASCII only; the names made here are "bench-" and digits.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Package i needs i+1, i+2 and i+7 (those that exist) and the C library,
// which no package of the graph provides.
std::vector<int> Needs(int i, int n) {
  // With n = 1000, package 0 needs 1, 2 and 7, package 995 needs 996 and 997, and package 999
  // needs nothing. Needs point only to higher numbers, so there are no cycles, and the step of 1
  // makes each package reachable from package 0.
  std::vector<int> needs;
  for (int step : {1, 2, 7})
    if (i + step < n) needs.push_back(i + step);
  return needs;
}

// Milliseconds spent in each of the three phases of one round.
struct Phases {
  double check = 0, sort = 0, xml = 0;
  double Total() const { return check + sort + xml; }
};

// One round: a transaction of package 0 alone, completed, ordered and
// described.
Phases Round(const std::shared_ptr<PackageList>& pool, const std::string& first) {
  // Each round needs a new transaction: one that was already completed would leave
  // CheckDependencies nothing to pull in. The pool is shared between rounds.
  InstallTransaction transaction(pool, std::make_shared<NoMethod>(), false);
  transaction.AddPackage(pool->FindByName(first));
  Phases phases;
  Timer::time_point start = Timer::now();
  // This has to come first, because the sort and the XML are meant to be timed over the whole
  // graph, not over package 0 alone.
  transaction.CheckDependencies(nullptr);
  phases.check = Ms(start);
  start = Timer::now();
  SortByDependencies(transaction);
  phases.sort = Ms(start);
  start = Timer::now();
  // The tree is kept in a variable until the function returns, so freeing it is not counted in the
  // phase.
  std::unique_ptr<XmlTag> xml = transaction.ToXml();
  phases.xml = Ms(start);
  // A partly resolved graph would give times that look good but describe less work.
  if (transaction.Packages().size() != pool->Packages().size()) bench::Die("the graph was not pulled in whole");
  return phases;
}

// Keeps the whole round with the lowest total rather than the lowest value of each phase, so the
// three printed phases belong together and add up to the printed total.
Phases Best(const std::shared_ptr<PackageList>& pool, const std::string& first, int rounds) {
  Phases best;
  for (int round = 0; round < rounds; ++round) {
    Phases phases = Round(pool, first);
    if (round == 0 || phases.Total() < best.Total()) best = phases;
  }
  return best;
}

// Describes the graph as XML, one package tag with its dependency tags for each number, and loads
// it into a PackageManager. Building and loading happen before Best, so they are not timed.
Phases Described(int n) {
  XmlTag packages("packages");
  for (int i = 0; i < n; ++i) {
    auto* package = new XmlTag("package");
    package->setString("name", Wide("bench-" + std::to_string(i)));
    package->setString("version", u"1.0");
    package->setString("release", u"1");
    for (int needed : Needs(i, n)) {
      auto* dependency = new XmlTag("dependency");
      dependency->setString("name", Wide("bench-" + std::to_string(needed)));
      package->AddChild(dependency);
    }
    // Added to each package on top of the graph's own needs: 1000 packages carry 2990 needs among
    // themselves and 1000 of these.
    auto* libc = new XmlTag("dependency");
    libc->setString("name", u"libc.so.6");
    package->AddChild(libc);
    packages.AddChild(package);
  }
  auto manager = std::make_shared<PackageManager>();
  manager->LoadDescriptions(packages);
  return Best(manager, "bench-0", 3);
}

// n packages built from one rpmbuild recipe (subpackages), in `dir`, and a
// bundle of them.
std::vector<std::string> BuildRpms(const std::string& dir, int n) {
  // The recipe's main package is bench-0 and the others are its subpackages, so one rpmbuild run
  // makes all of them. AutoReqProv is off to keep rpmbuild from adding requirements it finds
  // itself.
  std::string recipe =
      "Name: bench-0\nVersion: 1.0\nRelease: 1\nSummary: bench\nLicense: GPL\nBuildArch: noarch\n"
      "AutoReqProv: no\n";
  auto requirements = [&](int i) {
    std::string text;
    for (int needed : Needs(i, n)) text += "Requires: bench-" + std::to_string(needed) + "\n";
    return text;
  };
  // Requires lines belong to a package's header, so they must stand before its %description.
  recipe += requirements(0) + "%description\nbench\n";
  for (int i = 1; i < n; ++i)
    recipe += "%package -n bench-" + std::to_string(i) + "\nSummary: bench\n" + requirements(i) + "%description -n bench-" +
            std::to_string(i) + "\nbench\n";
  recipe += "%prep\n%build\n%install\n%files\n";
  // rpmbuild writes a package only if it has a %files section, even an empty one.
  for (int i = 1; i < n; ++i) recipe += "%files -n bench-" + std::to_string(i) + "\n";
  // The temporary stream is closed at the end of this statement, so the recipe is complete on disk
  // before rpmbuild reads it.
  std::ofstream(dir + "/bench.rpmdef") << recipe;
  // The defines keep the output under the scratch directory. The name format has no architecture
  // subdirectory, so the packages land directly in rpms, where the non-recursive listing below
  // finds them.
  LinuxEx::RunProgramResult built = LinuxEx::RunProgram(
      {.executable = "rpmbuild",
       .arguments = {"-bb", "--quiet", "--define", "_topdir " + dir + "/top", "--define", "_rpmdir " + dir + "/rpms",
                     "--define", "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm", dir + "/bench.rpmdef"},
       .capture_output = true,
       .error_into_output = true});
  if (built.exit_status != 0) bench::Die("rpmbuild: " + built.output);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/rpms")) files.push_back(entry.path());
  // Directory order is unspecified; sorting by text fixes it, with bench-10 before bench-2.
  std::sort(files.begin(), files.end());
  if (static_cast<int>(files.size()) != n) bench::Die("rpmbuild made " + std::to_string(files.size()) + " packages");
  std::vector<std::string> zip{"-qj", dir + "/bundle.zip"};
  zip.insert(zip.end(), files.begin(), files.end());
  if (LinuxEx::RunProgram({.executable = "zip", .arguments = zip}).exit_status != 0) bench::Die("zip");
  return files;
}

}  // namespace

int main() {
  if (std::getenv("CORVANE_IN_SANDBOX") == nullptr) bench::Die("run me inside tests/sandbox/run-in-sandbox");
  std::printf("described packages (best of 3)\n");
  std::printf("%8s %12s %12s %12s %12s %14s\n", "packages", "check ms", "sort ms", "ToXml ms", "total ms",
              "per package us");
  double per_package[2] = {0, 0};
  int sizes[2] = {1000, 10000};
  for (int k = 0; k < 2; ++k) {
    Phases phases = Described(sizes[k]);
    // Milliseconds times 1000 over the package count gives microseconds: 50 ms for 1000 packages
    // is 50 us each.
    per_package[k] = phases.Total() * 1000 / sizes[k];
    std::printf("%8d %12.1f %12.1f %12.1f %12.1f %14.2f\n", sizes[k], phases.check, phases.sort, phases.xml,
                phases.Total(), per_package[k]);
  }
  // A value near 1 means the time grows in line with the package count; 50 us at 1,000 and 60 us
  // at 10,000 would print 1.20.
  std::printf("time per package at 10k / at 1k: %.2f\n\n", per_package[1] / per_package[0]);

  constexpr int kRpms = 200;
  bench::ScratchDir scratch("dependency_sort");
  std::vector<std::string> files = BuildRpms(scratch.path(), kRpms);
  // The option is set before the packages are loaded and stays set for the rounds that follow.
  SetOptionText(g_options.packages_bundle, (scratch.path() + "/bundle.zip").c_str());
  auto manager = std::make_shared<PackageManager>();
  posix_dir listing(scratch.path() + "/rpms");
  manager->LoadRpms(listing);
  Phases ours = Best(manager, "bench-0", 3);
  double peer = 0;
  for (int round = 0; round < 3; ++round) {
    // The argument list is built before the clock starts, so the peer is charged only for running
    // rpm.
    std::vector<std::string> arguments{"-qp", "--requires"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    Timer::time_point start = Timer::now();
    LinuxEx::RunProgramResult r =
        LinuxEx::RunProgram({.executable = "rpm", .arguments = arguments, .capture_output = true});
    double ms = Ms(start);
    if (r.exit_status != 0) bench::Die("rpm -qp --requires");
    if (round == 0 || ms < peer) peer = ms;
  }
  double per_file = 0;
  for (int round = 0; round < 3; ++round) {
    // One clock spans all 200 runs, so the figure includes starting a process for each file.
    Timer::time_point start = Timer::now();
    for (const std::string& file : files)
      if (LinuxEx::RunProgram({.executable = "rpm", .arguments = {"-qp", "--requires", file}, .capture_output = true})
              .exit_status != 0)
        bench::Die("rpm -qp --requires " + file);
    double ms = Ms(start);
    if (round == 0 || ms < per_file) per_file = ms;
  }
  std::printf("%d .rpm packages (best of 3)\n", kRpms);
  std::printf("%-40s %10.1f ms (check %.1f, sort %.1f, ToXml %.1f)\n", "check, sort and ToXml", ours.Total(),
              ours.check, ours.sort, ours.xml);
  // Our total over the peer's: 300 ms against 100 ms prints 3.0, and a value below 1 means ours
  // was faster.
  std::printf("%-40s %10.1f ms  ratio %.1f\n", "rpm -qp --requires, all in one process", peer, ours.Total() / peer);
  std::printf("%-40s %10.1f ms  ratio %.2f\n", "rpm -qp --requires, one process per file", per_file,
              ours.Total() / per_file);
  return 0;
}
