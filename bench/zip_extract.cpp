// The ZIP reader, each figure against a peer measured in the same run:
// - extraction of one large deflated member, against "unzip -p" of the same
//   member and raw zlib inflate + crc32 of the same compressed bytes;
// - two large members of one archive read in two threads, against the same
//   two read one after the other;
// - every member of a 40,000-member archive opened by name and read,
//   against opening them through the iterator and "unzip -p" of all.
// The archives are generated in a fresh temporary directory, removed at
// the end.
//
//   zip_extract [megabytes]    (default 320; the two members are half each)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/zip_file.h"
#include "core/safe_close/safe_close.h"

extern char** environ;

namespace {

constexpr uint32_t kChunk = 1 << 20;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "zip_extract: %s\n", what.c_str());
  std::exit(1);
}

// Text-like data (words from a small vocabulary with numbers) mixed with
// stretches of noise, so that deflate has both kinds of work.
void WriteSample(const std::string& path, uint64_t size, uint64_t seed = 0x9E3779B97F4A7C15ull) {
  static const char* kWords[] = {"backup", "agent", "volume", "snapshot", "archive", "package",
                                 "kernel", "module", "restore", "schedule", "linux", "data"};
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) Fail("cannot create " + path);
  uint64_t state = seed;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string block;
  uint64_t written = 0;
  while (written < size) {
    block.clear();
    while (block.size() < kChunk) {
      if (next() % 16 == 0) {
        for (int i = 0; i < 64; ++i) block.push_back(static_cast<char>(next()));
      } else {
        block += kWords[next() % 12];
        block += ' ';
        block += std::to_string(next() % 100000);
        block += (next() % 8 == 0) ? '\n' : ' ';
      }
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - written));
    if (std::fwrite(block.data(), 1, n, out) != n) Fail("cannot write " + path);
    written += n;
  }
  if (SafeFclose(out) != 0) Fail("cannot write " + path);
}

int Run(const std::vector<std::string>& args, const char* out_path, const std::string& cwd = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Member {
  uint64_t data_offset = 0;
  uint32_t compressed = 0;
  uint32_t uncompressed = 0;
  uint32_t crc = 0;
};

// The member's place in the archive, read from its central and local
// headers (the archive holds this one member and no comment).
Member Locate(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) Fail("cannot open " + path);
  std::fseek(in, 0, SEEK_END);
  long length = std::ftell(in);
  unsigned char end[22], central[46], local[30];
  std::fseek(in, length - 22, SEEK_SET);
  if (std::fread(end, 1, 22, in) != 22) Fail("short archive");
  auto le32 = [](const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
  auto le16 = [](const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; };
  std::fseek(in, le32(end + 16), SEEK_SET);
  if (std::fread(central, 1, 46, in) != 46) Fail("short central directory");
  Member m;
  m.crc = le32(central + 16);
  m.compressed = le32(central + 20);
  m.uncompressed = le32(central + 24);
  uint32_t local_offset = le32(central + 42);
  std::fseek(in, local_offset, SEEK_SET);
  if (std::fread(local, 1, 30, in) != 30) Fail("short local header");
  m.data_offset = local_offset + 30 + le16(local + 26) + le16(local + 28);
  SafeFclose(in);
  return m;
}

// An archive opened through the POSIX directory, as the installer opens
// its own.
std::unique_ptr<si_dir> OpenArchive(const std::string& archive) {
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  std::u16string path(archive.begin(), archive.end());
  si_file* file = cwd->OpenI(path.c_str(), 1);
  auto* source = dynamic_cast<ri_file*>(file);
  if (source == nullptr) Fail("cannot open the archive");
  std::unique_ptr<si_dir> dir(OpenZipFile(source));
  if (!dir) Fail("the reader does not open the archive");
  return dir;
}

std::unique_ptr<si_file> OpenMember(si_dir& dir, const std::string& member_name) {
  std::u16string name(member_name.begin(), member_name.end());
  std::unique_ptr<si_file> member(dir.OpenI(name.c_str(), 0));
  if (!member || member->Bad()) Fail("the reader does not open " + member_name);
  return member;
}

// Reads the member to its end in `chunk` pieces; with a sink, the bytes go
// there. Returns the byte count.
uint64_t Drain(si_file& member, std::vector<unsigned char>& buffer, int sink = -1) {
  uint64_t total = 0;
  for (;;) {
    uint32_t done = 0;
    member.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), done);
    if (done == 0) break;
    if (sink >= 0 && write(sink, buffer.data(), done) != static_cast<ssize_t>(done)) Fail("write to /dev/null");
    total += done;
  }
  if (member.Bad()) Fail("the reader failed on a member");
  return total;
}

// Our reader: the member read in 1 MiB pieces and written to /dev/null.
double OursOnce(const std::string& archive, const char* member_name, uint64_t expected, int sink) {
  auto start = Clock::now();
  std::unique_ptr<si_dir> dir = OpenArchive(archive);
  std::unique_ptr<si_file> member = OpenMember(*dir, member_name);
  std::vector<unsigned char> buffer(kChunk);
  if (Drain(*member, buffer, sink) != expected) Fail("the reader delivered a wrong member");
  return Seconds(start);
}

// Two members of one archive, in two threads or one after the other.
double TwoMembersOnce(const std::string& archive, bool parallel) {
  auto start = Clock::now();
  std::unique_ptr<si_dir> dir = OpenArchive(archive);
  std::unique_ptr<si_file> a = OpenMember(*dir, "a.bin");
  std::unique_ptr<si_file> b = OpenMember(*dir, "b.bin");
  std::vector<unsigned char> buffer_a(kChunk), buffer_b(kChunk);
  if (parallel) {
    std::thread other([&] { Drain(*b, buffer_b); });
    Drain(*a, buffer_a);
    other.join();
  } else {
    Drain(*a, buffer_a);
    Drain(*b, buffer_b);
  }
  return Seconds(start);
}

// Every member of the many-member archive opened and read: by name, or
// through the iterator.
double ManyMembersOnce(const std::string& archive, const std::vector<std::string>& names, bool by_name) {
  auto start = Clock::now();
  std::unique_ptr<si_dir> dir = OpenArchive(archive);
  std::vector<unsigned char> buffer(4096);
  uint64_t members = 0;
  if (by_name) {
    for (const std::string& name : names) {
      Drain(*OpenMember(*dir, name), buffer);
      ++members;
    }
  } else {
    std::unique_ptr<i_dir::iterator> it(dir->GetIterator());
    for (; it && !it->Bad(); it->Next()) {
      std::unique_ptr<si_file> member(dir->OpenI(it.get(), 0));
      if (!member || member->Bad()) Fail("the reader does not open a member");
      Drain(*member, buffer);
      ++members;
    }
  }
  if (members != names.size()) Fail("the reader lists a wrong number of members");
  return Seconds(start);
}

// With no member name, every member.
double UnzipOnce(const std::string& archive, const char* member_name) {
  auto start = Clock::now();
  std::vector<std::string> args = {"unzip", "-p", archive};
  if (member_name != nullptr) args.push_back(member_name);
  if (Run(args, "/dev/null") != 0) Fail("unzip -p failed");
  return Seconds(start);
}

// zlib alone: the compressed bytes read with pread, raw inflate and crc32,
// output written to /dev/null.
double RawOnce(const std::string& archive, const Member& m, int sink) {
  auto start = Clock::now();
  int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open the archive");
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) Fail("inflateInit2");
  std::vector<unsigned char> in(kChunk), out(kChunk);
  uint64_t position = m.data_offset, left = m.compressed, total = 0;
  uint32_t crc = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (z.avail_in == 0 && left != 0) {
      ssize_t got = pread(fd, in.data(), std::min<uint64_t>(left, kChunk), static_cast<off_t>(position));
      if (got <= 0) Fail("pread");
      position += got;
      left -= got;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(got);
    }
    z.next_out = out.data();
    z.avail_out = kChunk;
    status = inflate(&z, Z_SYNC_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) Fail("inflate");
    uint32_t produced = kChunk - z.avail_out;
    crc = static_cast<uint32_t>(crc32(crc, out.data(), produced));
    if (write(sink, out.data(), produced) != static_cast<ssize_t>(produced)) Fail("write to /dev/null");
    total += produced;
  }
  inflateEnd(&z);
  SafeClose(fd);
  if (crc != m.crc || total != m.uncompressed) Fail("raw inflate gave a wrong member");
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 320;
  if (megabytes < 1 || megabytes > 4000) Fail("size in megabytes: 1 to 4000");
  const uint64_t size = megabytes << 20;

  bench::ScratchDir scratch("zip_extract");
  const std::string& dir = scratch.path();

  const char* member = "payload.bin";
  std::printf("generating a %llu MB member and its archive in %s\n",
              static_cast<unsigned long long>(megabytes), dir.c_str());
  WriteSample(dir + "/" + member, size);
  const std::string archive = dir + "/bench.zip";
  if (Run({"zip", "-q", "-6", "bench.zip", member}, "/dev/null", dir) != 0) Fail("zip failed");
  std::filesystem::remove(dir + "/" + member);
  const Member m = Locate(archive);
  std::printf("member: %u bytes, deflated to %u bytes (%.1f%%)\n", m.uncompressed, m.compressed,
              100.0 * m.compressed / m.uncompressed);

  int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0) Fail("cannot open /dev/null");
  double ours = 1e9, unzip = 1e9, raw = 1e9;
  // Interleaved rounds, best of each: the same page cache state for all.
  for (int round = 0; round < kRounds; ++round) {
    ours = std::min(ours, OursOnce(archive, member, m.uncompressed, sink));
    unzip = std::min(unzip, UnzipOnce(archive, member));
    raw = std::min(raw, RawOnce(archive, m, sink));
  }
  SafeClose(sink);
  std::filesystem::remove(archive);

  const double mb = m.uncompressed / 1048576.0;
  std::printf("%-28s %8.3f s %8.1f MB/s\n", "ZIP reader (OpenZipFile)", ours, mb / ours);
  std::printf("%-28s %8.3f s %8.1f MB/s\n", "unzip -p", unzip, mb / unzip);
  std::printf("%-28s %8.3f s %8.1f MB/s\n", "raw zlib inflate + crc32", raw, mb / raw);
  std::printf("time ratio reader / unzip -p:   %.3f\n", ours / unzip);
  std::printf("time ratio reader / raw zlib:   %.3f (goal: at most 1.02)\n", ours / raw);

  // Two members of half the size each, different contents.
  std::printf("\ngenerating two members of %llu MB each\n", static_cast<unsigned long long>(megabytes / 2));
  WriteSample(dir + "/a.bin", size / 2, 0x243F6A8885A308D3ull);
  WriteSample(dir + "/b.bin", size / 2, 0x13198A2E03707344ull);
  const std::string two = dir + "/two.zip";
  if (Run({"zip", "-q", "-6", "two.zip", "a.bin", "b.bin"}, "/dev/null", dir) != 0) Fail("zip failed");
  std::filesystem::remove(dir + "/a.bin");
  std::filesystem::remove(dir + "/b.bin");
  double serial = 1e9, parallel = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    serial = std::min(serial, TwoMembersOnce(two, false));
    parallel = std::min(parallel, TwoMembersOnce(two, true));
  }
  std::filesystem::remove(two);
  std::printf("%-28s %8.3f s\n", "one after the other", serial);
  std::printf("%-28s %8.3f s\n", "two threads", parallel);
  std::printf("throughput ratio two threads / one after the other: %.2f (goal: at least 1.6)\n",
              serial / parallel);

  // 40,000 small members, made by Python's zipfile.
  constexpr int kMany = 40000;
  const std::string many = dir + "/many.zip";
  std::vector<std::string> names;
  for (int i = 0; i < kMany; ++i) names.push_back("dir" + std::to_string(i % 100) + "/member" + std::to_string(i) + ".txt");
  std::printf("\ngenerating an archive of %d members\n", kMany);
  const std::string script = "import sys,zipfile\n"
                             "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                             "for i in range(int(sys.argv[2])):\n"
                             "  z.writestr('dir%d/member%d.txt' % (i % 100, i), 'member %d ' % i * 20)\n"
                             "z.close()\n";
  if (Run({"python3", "-c", script, many, std::to_string(kMany)}, "/dev/null") != 0) Fail("python3 zipfile failed");
  double by_name = 1e9, by_iterator = 1e9, unzip_all = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    by_name = std::min(by_name, ManyMembersOnce(many, names, true));
    by_iterator = std::min(by_iterator, ManyMembersOnce(many, names, false));
    unzip_all = std::min(unzip_all, UnzipOnce(many, nullptr));
  }
  std::printf("%-28s %8.3f s\n", "by name", by_name);
  std::printf("%-28s %8.3f s\n", "through the iterator", by_iterator);
  std::printf("%-28s %8.3f s\n", "unzip -p of all", unzip_all);
  std::printf("time ratio by name / iterator:  %.2f (goal: at most 2)\n", by_name / by_iterator);
  std::printf("time ratio by name / unzip -p:  %.2f\n", by_name / unzip_all);
  return 0;
}
