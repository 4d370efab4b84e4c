// The first data file taken from a shell-wrapped bundle: the MD5 pass over
// the whole data part, then the member's copy. Measured against md5sum of
// the same bytes and OpenSSL's MD5 over them, read in the same 128 KiB
// blocks, in the same run (best of interleaved rounds, warm page cache).
// Each round of ours uses a new hard link to the bundle, since a path that
// passed is not verified again in the process.
//
//   bundle_verify [megabytes]    (default 320)
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "linux_install/data_files/data_files.h"
#include "linux_install/error/error.h"
#include "linux_install/options/options.h"

// Builds a sample archive and a wrapped bundle in a temporary directory, then times three readers
// of the same data in turn: ExtractDataFile in this process, a spawned md5sum and OpenSslMd5.
// Setup steps and md5sum go through Spawn, and a setup step that fails ends the run through Fail.
// The extraction takes its bundle from the global g_options.packages_bundle, so each round sets
// that option first and calls ClosePackageBundles after its timing. Only the fastest measured time
// of each reader reaches the table.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bundle_verify: %s\n", what.c_str());
  std::exit(1);
}

// Returns the child's exit status, or -1 when a signal ended it, so callers need only compare with
// 0. The program is looked up on PATH, which lets bare names such as "zip" and full script paths
// both work.
int Spawn(const std::vector<std::string>& words, const std::string& output = "") {
  std::vector<char*> argv;
  // argv points into these strings, so the copy has to live until the child is started.
  std::vector<std::string> copy = words;
  for (std::string& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) Fail("cannot start " + words[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Packages do not shrink much: random bytes with runs of text.
void WriteSample(const std::string& path, uint64_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) Fail("cannot create " + path);
  // 131072 words of 8 bytes make a 1 MiB block, so the default 320 megabytes takes 320 writes.
  std::vector<uint64_t> block(1 << 17);
  // A fixed start gives the same bytes on each run. It must not be zero, because shifts and xors
  // of zero stay zero.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint64_t written = 0; written < size;) {
    for (uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    // The last block is cut to what is left; a size of 0 skips the loop and leaves an empty file.
    size_t bytes = static_cast<size_t>(std::min<uint64_t>(block.size() * sizeof(uint64_t), size - written));
    if (std::fwrite(block.data(), 1, bytes, out) != bytes) Fail("cannot write " + path);
    written += bytes;
  }
  std::fclose(out);
}

// The time covers opening, reading and hashing. The digest itself is dropped, since only the speed
// matters here.
double OpenSslMd5(const std::string& path) {
  Clock::time_point start = Clock::now();
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) Fail("cannot open " + path);
  std::unique_ptr<char[]> block(new char[0x20000]);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_md5(), nullptr);
  size_t n;
  while ((n = std::fread(block.get(), 1, 0x20000, in)) > 0) EVP_DigestUpdate(context, block.get(), n);
  unsigned char digest[16];
  unsigned length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  std::fclose(in);
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 320;
  // mkdtemp replaces the X characters inside this string, so the directory's name is read from it
  // only after the call.
  std::string pattern = (fs::temp_directory_path() / "bundle_verify_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  const std::string dir = pattern;

  WriteSample(dir + "/packages.rpm", megabytes << 20);
  FILE* list = std::fopen((dir + "/voltrap26_modules.lst").c_str(), "w");
  std::fprintf(list, "3.10.0-957.el7.x86_64\n");
  std::fclose(list);
  // Option 0 stores the members uncompressed, so the archive stays as large as the sample; j drops
  // the directory from the member names.
  if (Spawn({"zip", "-qj0", dir + "/data.zip", dir + "/packages.rpm", dir + "/voltrap26_modules.lst"}) != 0)
    Fail("zip");
  fs::remove(dir + "/packages.rpm");
  if (Spawn({"cp", "/bin/true", dir + "/installer"}) != 0) Fail("cp");
  const std::string script = std::string(CORVANE_SOURCE_DIR) + "/linux_install/data_files/tests/make_wrapped_bundle.sh";
  if (Spawn({script, dir + "/installer", dir + "/data.zip", dir + "/bundle"}) != 0) Fail("make_wrapped_bundle.sh");
  fs::create_directory(dir + "/out");
  // Decimal megabytes, while the argument counts units of 2^20 bytes: 320 gives about 335.5 here.
  const double data_mb = static_cast<double>(fs::file_size(dir + "/data.zip")) / 1e6;

  double ours = 1e9, md5sum = 1e9, openssl = 1e9;
  // One round unmeasured, so that every peer reads from the page cache.
  for (int round = -1; round < kRounds; ++round) {
    // Rounds -1 to 4 use the names bundle.0 to bundle.5. A hard link shares the file's cached
    // pages, so a new path does not mean a cold read.
    const std::string link = dir + "/bundle." + std::to_string(round + 1);
    fs::create_hard_link(dir + "/bundle", link);
    SetOptionText(g_options.packages_bundle, link.c_str());
    Clock::time_point start = Clock::now();
    try {
      // The result goes out of scope inside the try block, so its destruction is part of the
      // measured time.
      ExtractedDataFile file = ExtractDataFile(dir + "/out", "voltrap26_modules.lst");
    } catch (const FatalError& e) {
      Fail(e.Description());
    }
    double took = Seconds(start);
    fs::remove(link);
    ClosePackageBundles();

    start = Clock::now();
    // This figure includes starting the md5sum process and waiting for it.
    if (Spawn({"md5sum", dir + "/data.zip"}) != 0) Fail("md5sum");
    double peer = Seconds(start);
    double library = OpenSslMd5(dir + "/data.zip");
    if (round < 0) continue;
    ours = std::min(ours, took);
    md5sum = std::min(md5sum, peer);
    openssl = std::min(openssl, library);
  }
  SetOptionText(g_options.packages_bundle, nullptr);
  fs::remove_all(dir);

  std::printf("data part %.1f MB, best of %d rounds\n", data_mb, kRounds);
  std::printf("| way | time | speed | our time as a ratio | goal |\n|---|---|---|---|---|\n");
  std::printf("| ExtractDataFile, first member | %.3f s | %.0f MB/s | | |\n", ours, data_mb / ours);
  // The ratio is our time over the peer's, so lower is better: 0.60 s against 0.50 s prints 1.20,
  // just within the goal.
  std::printf("| md5sum | %.3f s | %.0f MB/s | %.2f | <= 1.2 |\n", md5sum, data_mb / md5sum, ours / md5sum);
  std::printf("| OpenSSL MD5, 128 KiB reads | %.3f s | %.0f MB/s | %.2f | |\n", openssl, data_mb / openssl,
              ours / openssl);
  return 0;
}
