// What the installer adds to the work of the tools it drives: whole
// unattended installs and uninstalls by tbsetup against the same work done
// by the plain tools, in the same run, rounds interleaved.
//
//   tests/sandbox/run-in-sandbox build-release/bench/install_overhead [rounds]   (default 5)
//   ... install_overhead --prepare DIR   (only builds the workloads into DIR)
//
// Workloads: the demo bundle; the demo bundle with a component of 50 and of
// 200 generated packages (53 and 203 installed packages); the demo bundle
// with a component whose package carries a 200 MB file (peak memory).
// The peer of an install: `unzip -p` of every .rpm member into a
// directory, one `rpm -U --dbpath` of the packages the installer installed,
// and the start and status call of each of the agent's four services. The
// peer of an uninstall: the four service stops and one `rpm -e --dbpath` of
// the same packages. Wall and CPU time (user + system of the whole process
// tree) and the peak resident size of its largest process, as medians.
//
// It installs into the system paths, so it runs only inside the sandbox;
// everything it builds lives in a scratch directory removed at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/linex/run_program.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

const std::string kDatabase = "/var/lib/Corvane/.rpmdb";
const std::string kUninstall = "/usr/lib/Corvane/Quillstream/uninstall/uninstall";
const char* const kServices[] = {"corvane_rsm", "corvane_zaf", "corvane_agent", "corvane_storageserver"};

LinuxEx::RunProgramResult MustRun(const LinuxEx::RunProgramOptions& options) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram(options);
  if (r.exit_status != 0) bench::Die(LinuxEx::CommandText(options) + " failed: " + r.error_output);
  return r;
}

std::string Output(const std::string& program, const Words& arguments) {
  return MustRun({.executable = program, .arguments = arguments, .capture_output = true, .capture_error = true})
      .output;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// One whole process tree: wall time, CPU time of it and its descendants,
// and the peak of its largest process.
struct Figures {
  double wall = 0, cpu = 0, peak_mib = 0;
};

Figures Measure(const Words& command) {
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) bench::Die("fork");
  if (pid == 0) {
    // What the program prints is not measured.
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
      ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) bench::Die("wait4");
  Figures figures;
  figures.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                usage.ru_stime.tv_usec / 1e6;
  figures.peak_mib = usage.ru_maxrss / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) bench::Die("failed: " + command.front() + " " + command.at(1));
  return figures;
}

// Generated packages from one recipe whose subpackages a Lua loop writes,
// each with one small file; the root package needs every one of them, and
// the 200 MB package carries one file of that size, stored uncompressed.
void BuildRoot(const std::string& work, const std::string& out, int generated, bool payload) {
  const std::string recipe = work + "/root-" + std::to_string(generated) + (payload ? "-payload" : "") + ".rpmdef";
  FILE* file = std::fopen(recipe.c_str(), "w");
  if (file == nullptr) bench::Die("cannot write " + recipe);
  std::string needs;
  for (int i = 1; i <= generated; ++i) needs += "Requires: bench-" + std::to_string(1000 + i).substr(1) + "\n";
  if (payload) needs += "Requires: bench-payload\n";
  std::fprintf(file,
               "Name: bench-root\nVersion: 1.0\nRelease: 1\nSummary: Generated packages\nLicense: GPL\n"
               "BuildArch: noarch\nAutoReqProv: no\n%s%%description\nThe root of the generated packages.\n"
               "%%prep\n%%build\n%%install\nmkdir -p %%{buildroot}/opt/bench\n"
               "echo root > %%{buildroot}/opt/bench/root\n%%files\n/opt/bench/root\n",
               needs.c_str());
  std::fclose(file);
  MustRun({.executable = "bash",
           .arguments = {"-c",
                         "set -e; source \"$1\"; rpmbuild_tree_begin \"$2\"; rpmbuild_in_tree \"$3\"; "
                         "rpmbuild_tree_end",
                         "build", std::string(CORVANE_SOURCE_DIR) + "/rpmvault/rpmbuild_tree.sh", out, recipe},
           .capture_error = true});
}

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
      "  print(string.format('%%description -n bench-%03d\\nPackage %d of the benchmark.\\n', i, i))\n"
      "  print(string.format('%%files -n bench-%03d\\n/opt/bench/%03d\\n', i, i))\n"
      "end\n"
      "}\n%prep\n%build\n%install\nmkdir -p %{buildroot}/opt/bench\n"
      "for i in $(seq 1 %{count}); do n=$(printf %%03d $i); echo $n > %{buildroot}/opt/bench/$n; done\n"
      "%files\n",
      out);
  std::fclose(out);
  const std::string payload = work + "/payload.rpmdef";
  out = std::fopen(payload.c_str(), "w");
  if (out == nullptr) bench::Die("cannot write " + payload);
  std::fputs(
      "Name: bench-payload\nVersion: 1.0\nRelease: 1\nSummary: A 200 MB payload\nLicense: GPL\n"
      "BuildArch: noarch\nAutoReqProv: no\n%description\nOne large file.\n%prep\n%build\n%install\n"
      "mkdir -p %{buildroot}/opt/bench\nhead -c 200000000 /dev/urandom > %{buildroot}/opt/bench/payload\n"
      "%files\n/opt/bench/payload\n",
      out);
  std::fclose(out);
  MustRun({.executable = "bash",
           .arguments = {"-c",
                         "set -e; source \"$1\"; rpmbuild_tree_begin \"$2\"; "
                         "rpmbuild_in_tree --define \"count $3\" \"$4\"; "
                         "rpmbuild_in_tree --define '_binary_payload w.ufdio' \"$5\"; "
                         "rpmbuild_tree_end; rm -f \"$2\"/bench-base-*",
                         "build", std::string(CORVANE_SOURCE_DIR) + "/rpmvault/rpmbuild_tree.sh", work + "/rpms",
                         std::to_string(count), recipe, payload},
           .capture_error = true});
}

// One install to measure: the program, its bundle and what the peer does.
struct Workload {
  std::string name{};
  std::string program{};
  std::string bundle{};
  std::vector<std::string> members{};    // the bundle's .rpm members
  std::vector<std::string> installed{};  // member names of what the installer installs
  std::map<std::string, std::vector<Figures>> figures{};
};

// A plain ZIP bundle: the demo's packages and kernel list, and `extra`.
std::string MakeBundle(const std::string& dir, const std::vector<std::string>& extra) {
  const std::string bundle = dir + "/bundle.zip";
  Words arguments = {"-q", "-j", "-1", bundle, std::string(CORVANE_SOURCE_DIR) + "/rpmvault/voltrap26_modules.lst"};
  for (const fs::directory_entry& entry : fs::directory_iterator(DEMO_PACKAGES))
    if (entry.path().extension() == ".rpm") arguments.push_back(entry.path());
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  MustRun({.executable = "zip", .arguments = arguments});
  return bundle;
}

// A copy of the installer whose product description has the component of
// the generated packages (a data file beside the copy).
std::string MakeProgram(const std::string& dir) {
  const std::string program = dir + "/tbsetup";
  fs::copy_file(TBSETUP, program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  MustRun({.executable = "python3",
           .arguments = {std::string(CORVANE_SOURCE_DIR) + "/tests/setup_fixtures/make_data_file.py",
                         RESOURCE_ARCHIVE, program + ".dat", "--component", "bench-root", "Generated packages"}});
  return program;
}

// The .rpm members of a bundle; the container's archive starts after its
// program, which zipinfo warns about (status 1).
std::vector<std::string> ZipMembers(const std::string& bundle) {
  LinuxEx::RunProgramResult listed =
      LinuxEx::RunProgram({.executable = "zipinfo", .arguments = {"-1", bundle}, .capture_output = true});
  if (listed.exit_status != 0 && listed.exit_status != 1) bench::Die("zipinfo " + bundle + " failed");
  std::vector<std::string> members;
  for (const std::string& line : Lines(listed.output))
    if (line.size() > 4 && line.compare(line.size() - 4, 4, ".rpm") == 0) members.push_back(line);
  return members;
}

Words InstallCommand(const Workload& w) {
  return {w.program, "--auto", "--packages-bundle", w.bundle, "--skip-registration"};
}

// The peer's install and uninstall as shell scripts over the same files.
std::string PeerInstallScript(const Workload& w, const std::string& rpms) {
  std::string script = "rm -rf " + rpms + "; mkdir -p " + rpms + " || exit 1\n";
  for (const std::string& member : w.members)
    script += "unzip -qq -p " + w.bundle + " " + member + " > " + rpms + "/" + member + " 2> /dev/null\n";
  script += "rpm -U --percent --force --force-debian --nodeps --nopostun --dbpath " + kDatabase;
  for (const std::string& member : w.installed) script += " " + rpms + "/" + member;
  script += " > /dev/null || exit 1\n";
  for (const char* service : kServices)
    script += std::string("/etc/init.d/") + service + " start > /dev/null 2>&1; /etc/init.d/" + service +
              " status > /dev/null 2>&1\n";
  return script;
}

std::string PeerUninstallScript(const std::vector<std::string>& names) {
  std::string script;
  for (const char* service : kServices) script += std::string("/etc/init.d/") + service + " stop > /dev/null 2>&1\n";
  script += "rpm -e --dbpath " + kDatabase;
  for (const std::string& name : names) script += " " + name;
  return script + " || exit 1\n";
}

// What the uninstall leaves on the peer's side as on the installer's: no
// product, no database.
void CleanUp() {
  for (const char* path : {"/var/lib/Corvane", "/usr/lib/Corvane", "/etc/Corvane", "/opt/bench"}) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MedianOf(const std::vector<Figures>& figures, double Figures::*field) {
  std::vector<double> values;
  for (const Figures& f : figures) values.push_back(f.*field);
  return Median(values);
}

// The median of the ratios of the pairs measured side by side.
double MedianRatio(const std::vector<Figures>& ours, const std::vector<Figures>& peer, double Figures::*field) {
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.size() && i < peer.size(); ++i) ratios.push_back(ours[i].*field / peer[i].*field);
  return Median(ratios);
}

}  // namespace

int main(int argc, char** argv) {
  const char* sandbox = std::getenv("CORVANE_IN_SANDBOX");
  if (sandbox == nullptr || std::string(sandbox) != "1")
    bench::Die("it installs into the system: run it in tests/sandbox/run-in-sandbox");
  // --prepare DIR: only the workloads, built into DIR and listed, for a
  // profiler to run them.
  const bool prepare_only = argc > 2 && std::string(argv[1]) == "--prepare";
  const int rounds = prepare_only ? 0 : argc > 1 ? std::atoi(argv[1]) : 5;
  if (!prepare_only && (rounds < 1 || rounds > 50)) bench::Die("rounds: 1 to 50");
  std::optional<bench::ScratchDir> scratch;
  if (!prepare_only) scratch.emplace("install_overhead");
  const std::string work = prepare_only ? std::string(argv[2]) : scratch->path();
  ::setenv("HOME", work.c_str(), 1);

  std::fprintf(stderr, "building the generated packages...\n");
  BuildPackages(work, 199);
  std::vector<Workload> workloads;
  {
    Workload demo{.name = "demo bundle", .program = TBSETUP, .bundle = DEMO_BUNDLE};
    workloads.push_back(demo);
  }
  struct Generated {
    const char* name;
    int packages;
    bool payload;
  } generated[] = {{"53 packages", 49, false}, {"203 packages", 199, false}, {"200 MB payload", 0, true}};
  for (const Generated& g : generated) {
    const std::string dir = work + "/" + std::to_string(g.packages) + (g.payload ? "-payload" : "");
    fs::create_directories(dir);
    BuildRoot(work, dir, g.packages, g.payload);
    std::vector<std::string> extra = {dir + "/bench-root-1.0-1.noarch.rpm"};
    for (int i = 1; i <= g.packages; ++i)
      extra.push_back(work + "/rpms/bench-" + std::to_string(1000 + i).substr(1) + "-1.0-1.noarch.rpm");
    if (g.payload) extra.push_back(work + "/rpms/bench-payload-1.0-1.noarch.rpm");
    workloads.push_back({.name = g.name, .program = MakeProgram(dir), .bundle = MakeBundle(dir, extra)});
  }

  if (prepare_only) {
    for (const Workload& w : workloads)
      std::printf("%s: %s --auto --packages-bundle %s --skip-registration\n", w.name.c_str(), w.program.c_str(),
                  w.bundle.c_str());
    return 0;
  }

  // What each installer run installs, from a first run of each.
  const std::string rpms = work + "/peer-rpms";
  std::map<std::string, std::vector<std::string>> installed_names;
  for (Workload& w : workloads) {
    if (w.members.empty()) w.members = ZipMembers(w.bundle);
    (void)Measure(InstallCommand(w));
    std::vector<std::string> names = Lines(Output("rpm", {"-qa", "--dbpath", kDatabase, "--qf", "%{NAME}\\n"}));
    std::sort(names.begin(), names.end());
    (void)Measure({kUninstall, "--auto", "--purge"});
    CleanUp();
    std::set<std::string> wanted(names.begin(), names.end());
    fs::create_directories(rpms);
    for (const std::string& member : w.members) {
      MustRun({.executable = "bash", .arguments = {"-c", "unzip -qq -p \"$1\" \"$2\" > \"$3\" 2> /dev/null; :", "x",
                                                   w.bundle, member, rpms + "/" + member}});
      std::string name = Output("rpm", {"-qp", "--dbpath", work + "/db", rpms + "/" + member, "--qf", "%{NAME}"});
      if (wanted.count(name) != 0) w.installed.push_back(member);
    }
    if (w.installed.size() != names.size()) bench::Die(w.name + ": the installed packages are not all members");
    installed_names[w.name] = names;
    std::fprintf(stderr, "%s: %zu members, %zu installed\n", w.name.c_str(), w.members.size(), names.size());
  }

  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
    for (Workload& w : workloads) {
      w.figures["install"].push_back(Measure(InstallCommand(w)));
      w.figures["uninstall"].push_back(Measure({kUninstall, "--auto", "--purge"}));
      CleanUp();
      w.figures["peer install"].push_back(Measure({"bash", "-c", PeerInstallScript(w, rpms)}));
      w.figures["peer uninstall"].push_back(Measure({"bash", "-c", PeerUninstallScript(installed_names[w.name])}));
      CleanUp();
    }
  }

  std::printf("medians of %d interleaved rounds; ratios are medians of the pairs of one round\n", rounds);
  std::printf("%-16s %-10s %10s %10s %7s %10s %10s %7s %9s %9s\n", "workload", "step", "wall", "peer", "ratio",
              "CPU", "peer", "ratio", "peak MiB", "peer");
  for (const Workload& w : workloads) {
    for (const char* step : {"install", "uninstall"}) {
      const std::vector<Figures>& ours = w.figures.at(step);
      const std::vector<Figures>& peer = w.figures.at(std::string("peer ") + step);
      std::printf("%-16s %-10s %9.3fs %9.3fs %7.2f %9.3fs %9.3fs %7.2f %9.1f %9.1f\n", w.name.c_str(), step,
                  MedianOf(ours, &Figures::wall), MedianOf(peer, &Figures::wall),
                  MedianRatio(ours, peer, &Figures::wall), MedianOf(ours, &Figures::cpu),
                  MedianOf(peer, &Figures::cpu), MedianRatio(ours, peer, &Figures::cpu),
                  MedianOf(ours, &Figures::peak_mib), MedianOf(peer, &Figures::peak_mib));
    }
  }
  return 0;
}
