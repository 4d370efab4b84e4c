// The built package container: its program, its ELF layout and the package
// archive in its ".zip" section, checked with the real tools (unzip, readelf,
// rpm) and by reading the file itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The build has to define RPMVAULT_PATH. The same string is used as the program's argv[0], so it
// also appears in the output the first test expects.
const std::string kVault = RPMVAULT_PATH;

// A status of -1 means that the pipe or the spawn failed and no tool ran.
struct Outcome {
  int status = -1;
  std::string out;
};

// Runs argv without a shell and returns its exit status and standard output.
Outcome RunTool(const std::vector<std::string>& args) {
  Outcome result;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0)
    return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes its standard output into the pipe and closes its copy of the read end. Its
  // standard error is discarded, so `out` holds standard output alone.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The pointers refer to the strings in `args`, which outlive the call. The cast is needed
  // because posix_spawnp takes non-const pointers, and the list must end in null.
  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to close its write end before reading, otherwise read would never report the
  // end of the stream and the loop below would hang.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return result;
  }
  // The pipe is drained before waitpid. Waiting first could block for good, since a tool with much
  // output stops when the pipe is full.
  char buffer[65536];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    result.out.append(buffer, static_cast<size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool ended by a signal gets the shell's convention: signal 9 gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A file that can't be opened gives an empty string, which the caller's size check has to catch.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// memcpy allows any alignment. The bytes are taken in the host's order, which fits the
// little-endian ELF and zip fields on a little-endian host. The caller must have checked that four
// bytes are there.
uint32_t Le32(const std::string& data, size_t at) {
  uint32_t value;
  std::memcpy(&value, data.data() + at, 4);
  return value;
}
uint16_t Le16(const std::string& data, size_t at) {
  uint16_t value;
  std::memcpy(&value, data.data() + at, 2);
  return value;
}

// Extracts one archive member to memory. A higher status is reported as a failure under the
// member's name, but the test goes on with whatever was read.
std::string Member(const std::string& name) {
  // unzip warns (status 1) about the program bytes in front of the archive.
  Outcome got = RunTool({"unzip", "-p", kVault, name});
  EXPECT_LE(got.status, 1) << name;
  return got.out;
}

// 25 languages, each with a directory entry and two files in the archive. Plain "en" is missing
// here although the "locales" member lists it.
const std::vector<std::string> kLanguages = {
    "bg", "cs", "da", "de", "en_GB", "es", "fi", "fr", "hu", "id", "it", "ja", "ko",
    "ms", "nb", "nl", "pl", "pt", "pt_BR", "ru", "sr", "sv", "tr", "zh", "zh_TW"};
// EveryPackageIsReadByRpm compares these names with name, version, release and architecture as rpm
// reports them, so they must follow that pattern exactly.
const std::vector<std::string> kPackages = {
    "QuillstreamAgent-12.5.12420-1.i386.rpm", "voltrap_modules-0.7.120-1.noarch.rpm",
    "voltrap26_modules-0.7.120-1.noarch.rpm", "dkms20-2.0.21-1.noarch.rpm",
    "dkms-2.2.0.3-99.noarch.rpm"};

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name into this array, so it can't be a string literal. On failure
    // the path stays empty, which the tests assert against before using it.
    char pattern[] = "/tmp/rpmvault_test.XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Changes ASCII letters only. The sort below needs it: by plain byte values "QuillstreamAgent"
// would come before "bg/", but in upper case it falls between "pt_BR/" and "resource.xml".
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
  return text;
}

TEST(Rpmvault, PrintsHowToUnpackWhateverItsArguments) {
  // The last set holds an option and printf conversions, which must come out as neither help text
  // nor formatted data, since the output has to be the same for all three sets.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, {"x", "y"}, {"--help", "-v", "%s%n"}}) {
    std::vector<std::string> args = {kVault};
    args.insert(args.end(), extra.begin(), extra.end());
    Outcome got = RunTool(args);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "This is container for RPMs set.\nRun \"unzip " + kVault +
                           "\" if you want to extract the packages.\n");
  }
}

TEST(Rpmvault, IsA32BitExecutableThatNeedsOnlyLibc) {
  Outcome header = RunTool({"readelf", "-h", kVault});
  ASSERT_EQ(header.status, 0);
  EXPECT_NE(header.out.find("ELF32"), std::string::npos);
  EXPECT_NE(header.out.find("Intel 80386"), std::string::npos);
  // EXEC means a fixed load address; a position-independent program would be shown as DYN.
  EXPECT_NE(header.out.find("EXEC (Executable file)"), std::string::npos);

  Outcome dynamic = RunTool({"readelf", "-d", kVault});
  ASSERT_EQ(dynamic.status, 0);
  std::istringstream lines(dynamic.out);
  std::vector<std::string> needed;
  // Keeps the bracketed library name of each NEEDED row. Comparing the whole list also fails on a
  // second library or a missing libc.
  for (std::string line; std::getline(lines, line);)
    if (line.find("(NEEDED)") != std::string::npos)
      needed.push_back(line.substr(line.find('[')));
  EXPECT_EQ(needed, std::vector<std::string>{"[libc.so.6]"});
}

// The ".zip" section: PROGBITS, no flags, address 0, alignment 1, the last
// section with contents, and the archive's end record its last 22 bytes with
// offsets that count from the section's start.
TEST(Rpmvault, ArchiveIsTheLastSectionAndCountsFromItsStart) {
  // -W keeps each section on a single row, which the line search below relies on.
  Outcome sections = RunTool({"readelf", "-S", "-W", kVault});
  ASSERT_EQ(sections.status, 0);
  std::istringstream lines(sections.out);
  std::string zip_row;
  for (std::string line; std::getline(lines, line);)
    if (line.find(" .zip ") != std::string::npos)
      zip_row = line;
  ASSERT_FALSE(zip_row.empty());
  // Parsing starts at the name because the index column in front, such as "[ 3]", may contain a
  // space and would shift the fields.
  std::istringstream fields(zip_row.substr(zip_row.find(".zip")));
  std::string name, type, address, offset, size, entry_size, link, info, align;
  // An empty flags column vanishes in this split, so `link` receives the link column. With a flag
  // such as "A" present, `link` would hold "A" and the later fields would move by one.
  fields >> name >> type >> address >> offset >> size >> entry_size >> link >> info >> align;
  EXPECT_EQ(type, "PROGBITS");
  EXPECT_EQ(address, "00000000");
  EXPECT_EQ(link, "0") << "a flags column would stand here";
  EXPECT_EQ(align, "1");

  const std::string file = ReadAll(kVault);
  // 52 bytes is the size of a 32-bit ELF header, so the fixed offsets read below are inside the
  // file.
  ASSERT_GE(file.size(), 52u);
  ASSERT_EQ(file.compare(0, 4, "\x7f" "ELF"), 0);
  ASSERT_EQ(file[4], 1);
  uint32_t shoff = Le32(file, 32);
  uint16_t shentsize = Le16(file, 46), shnum = Le16(file, 48), shstrndx = Le16(file, 50);
  ASSERT_EQ(shentsize, 40);
  // The bound is asserted first because the section headers are read next; the following check
  // then demands that their table ends exactly at the end of the file. The sums use 64 bits so
  // that they can't wrap.
  ASSERT_LE(uint64_t{shoff} + uint64_t{shnum} * 40, file.size());
  EXPECT_EQ(uint64_t{shoff} + uint64_t{shnum} * 40, file.size());
  size_t names_at = shoff + size_t{shstrndx} * 40;
  uint32_t names_offset = Le32(file, names_at + 16);
  uint32_t names_size = Le32(file, names_at + 20);
  int zip_index = -1;
  for (int i = 0; i < shnum; ++i) {
    // The first word of a section header is the name's offset in the name table, where the name
    // ends at a NUL.
    std::string section_name(file.c_str() + names_offset + Le32(file, shoff + i * 40));
    if (section_name == ".zip")
      zip_index = i;
  }
  ASSERT_GE(zip_index, 0);
  size_t zip_header = shoff + size_t(zip_index) * 40;
  EXPECT_EQ(Le32(file, zip_header + 4), 1u);  // PROGBITS
  EXPECT_EQ(Le32(file, zip_header + 8), 0u);  // no flags
  uint32_t zip_offset = Le32(file, zip_header + 16), zip_size = Le32(file, zip_header + 20);
  for (int i = 0; i < shnum; ++i) {
    size_t header = shoff + size_t(i) * 40;
    // The name table is left out because it is written behind the archive, and NOBITS sections
    // because they take no room in the file.
    if (i == zip_index || i == shstrndx || Le32(file, header + 4) == 8 /* NOBITS */)
      continue;
    EXPECT_LE(uint64_t{Le32(file, header + 16)} + Le32(file, header + 20), zip_offset)
        << "section " << i << " lies after the archive";
  }
  // Together with the loop this fixes the order at the end of the file: archive, section names,
  // section headers.
  EXPECT_GE(names_offset, uint64_t{zip_offset} + zip_size);
  EXPECT_GE(shoff, names_offset + names_size);

  ASSERT_GE(zip_size, 22u);
  // The end record is 22 bytes long when it has no comment, so it can be found from the section's
  // end without a search.
  size_t end_record = zip_offset + zip_size - 22;
  EXPECT_EQ(Le32(file, end_record), 0x06054B50u);
  EXPECT_EQ(Le16(file, end_record + 10), 85);
  EXPECT_EQ(Le16(file, end_record + 20), 0) << "no archive comment";
  uint32_t directory_size = Le32(file, end_record + 12);
  uint32_t directory_offset = Le32(file, end_record + 16);
  // The central directory must run right up to the end record. In a section of 1000 bytes, offset
  // plus size would have to be 978. An offset counted from the start of the file would fail.
  EXPECT_EQ(uint64_t{directory_offset} + directory_size, zip_size - 22);
  // The first local header stands at the section's first byte.
  EXPECT_EQ(Le32(file, zip_offset), 0x04034B50u);

  // Every central record: made by MS-DOS 6.3, a 36-byte NTFS time stamp
  // extra field, the MS-DOS directory or archive attribute, and a local
  // header offset that counts from the section's start.
  size_t at = zip_offset + size_t{directory_offset};
  for (int i = 0; i < 85; ++i) {
    // The fixed part of a central record is 46 bytes and must fit before the end record, or the
    // reads below would leave the directory.
    ASSERT_LE(at + 46, end_record) << i;
    ASSERT_EQ(Le32(file, at), 0x02014B50u) << i;
    const uint16_t name_length = Le16(file, at + 28), extra_length = Le16(file, at + 30);
    const std::string name = file.substr(at + 46, name_length);
    ASSERT_FALSE(name.empty()) << i;
    // The low byte 0x3F is 63, read as version 6.3, and the high byte 0 stands for MS-DOS.
    EXPECT_EQ(Le16(file, at + 4), 0x003F) << name;
    EXPECT_EQ(extra_length, 36) << name;
    EXPECT_EQ(Le16(file, at + 46 + name_length), 0x000A) << name << ": NTFS time stamps";
    EXPECT_EQ(Le32(file, at + 38), name.back() == '/' ? 0x10u : 0x20u) << name;
    const uint32_t local = Le32(file, at + 42);
    ASSERT_LT(local, directory_offset) << name;
    EXPECT_EQ(Le32(file, zip_offset + local), 0x04034B50u) << name;
    // The name follows the 30 fixed bytes of the local header and must equal the one in the
    // central record.
    EXPECT_EQ(file.compare(zip_offset + local + 30, name_length, name), 0) << name;
    // Steps over the name, extra field and comment. For "locales" without a comment that is 46 + 7
    // + 36 = 89 bytes.
    at += 46 + size_t{name_length} + extra_length + Le16(file, at + 32);
  }
  // The 85 records must fill the directory exactly, with nothing left over before the end record.
  EXPECT_EQ(at, end_record);
}

TEST(Rpmvault, ArchiveListsTheEightyFiveEntriesSortedWithTheirMethods) {
  // Five packages, five other top-level files and three entries for each of 25 languages make 10 +
  // 75 = 85.
  std::vector<std::string> expected = kPackages;
  for (const char* name : {"voltrap26_modules.lst", "Vers.ion", "locales", "resource.xml",
                           "rpmvault_AgentVarro.msg"})
    expected.push_back(name);
  for (const std::string& language : kLanguages) {
    expected.push_back(language + "/");
    expected.push_back(language + "/rpmvault_AgentVarro.msg");
    expected.push_back(language + "/resource.xml");
  }
  std::sort(expected.begin(), expected.end(),
            [](const std::string& a, const std::string& b) { return Upper(a) < Upper(b); });
  ASSERT_EQ(expected.size(), 85u);

  // unzip warns about the program bytes in front of the archive (status 1)
  // and still lists every entry.
  Outcome listing = RunTool({"unzip", "-Z", kVault});
  ASSERT_LE(listing.status, 1);
  std::istringstream lines(listing.out);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, version, system, size, kind, method, date, time, name;
    // Heading and summary lines have too few fields or fail the mode check below. An entry dropped
    // by mistake would still show up in the comparison of the names.
    if (!(fields >> mode >> version >> system >> size >> kind >> method >> date >> time >> name))
      continue;
    if (mode.size() != 7 || (mode[0] != 'd' && mode[0] != '-'))
      continue;
    names.push_back(name);
    bool directory = name.back() == '/';
    // The name is compared in full, so just the top-level message file is expected to be stored.
    // Those in the language directories must be deflated.
    bool stored = directory || name == "rpmvault_AgentVarro.msg";
    EXPECT_EQ(method, stored ? "stor" : "defN") << name;
    EXPECT_EQ(version, "6.3") << name;
    EXPECT_EQ(system, "fat") << name;
    EXPECT_EQ(mode[0], directory ? 'd' : '-') << name;
  }
  // Both lists are ordered, so this checks the sequence in the archive as well as the names.
  EXPECT_EQ(names, expected);

  Outcome verified = RunTool({"unzip", "-tq", kVault});
  EXPECT_LE(verified.status, 1);
  EXPECT_NE(verified.out.find("No errors detected"), std::string::npos) << verified.out;
}

TEST(Rpmvault, DataMembersHoldTheirFixedContents) {
  EXPECT_EQ(Member("Vers.ion"),
            "MAJOR_VERSION=12\r\nMINOR_VERSION=5\r\nBUILD_NUMBER=12420\r\n\r\n\r\n\r\n\r\n\r\n");
  EXPECT_EQ(Member("locales"),
            "en,en_GB,bg,cs,da,de,es,fr,ko,id,it,hu,ms,nl,ja,nb,pl,pt,pt_BR,ru,fi,sr,sv,tr,zh,zh_TW");
  const std::string resource = Member("resource.xml");
  EXPECT_EQ(resource.size(), 575u);
  // Searching backwards from position 0 can match at the very start only, so this is a prefix
  // test.
  EXPECT_EQ(resource.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
  const char* in_order[] = {
      "<string name=\"CORVANE_INTERNAL\"/>",
      "<string name=\"install_data_dir\">AgentVarro</string>",
      "<string name=\"rpm_name32\">CorvaneAgentVarroLinux</string>",
      "<string name=\"rpm_name64\">CorvaneAgentVarroLinux64</string>",
      "<file href=\"QuillstreamAgent-12.5.12420-1.i386.rpm\"/>",
      "<file href=\"voltrap_modules-0.7.120-1.noarch.rpm\"/>",
      "<file href=\"voltrap26_modules-0.7.120-1.noarch.rpm\"/>",
      "<file href=\"voltrap26_modules.lst\"/>",
      "<file href=\"dkms20-2.0.21-1.noarch.rpm\"/>",
      "<file href=\"dkms-2.2.0.3-99.noarch.rpm\"/>",
      "<file href=\"Vers.ion\"/>",
      "</resource>"};
  // Each search resumes behind the previous match, so the pieces must occur in the listed order,
  // with other text allowed between them.
  size_t at = 0;
  for (const char* piece : in_order) {
    size_t found = resource.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece;
    at = found + std::strlen(piece);
  }

  const std::string kernels = Member("voltrap26_modules.lst");
  EXPECT_EQ(kernels.size(), 1112u);
  EXPECT_EQ(kernels.find('\r'), std::string::npos);
  ASSERT_FALSE(kernels.empty());
  // With a final newline the number of lines read below equals the number of newlines in the file.
  EXPECT_EQ(kernels.back(), '\n');
  std::istringstream lines(kernels);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_FALSE(line.empty());
    // el5 names end right after the release tag, as in "2.6.18-128.7.1.el5", while el6 and el7
    // names must also carry an architecture. The length test keeps the subtraction from wrapping.
    bool el5 = line.size() > 4 && line.compare(line.size() - 4, 4, ".el5") == 0;
    bool arch = line.find(".el6.") != std::string::npos || line.find(".el7.") != std::string::npos;
    bool arch_end = line.ends_with(".i686") || line.ends_with(".x86_64");
    EXPECT_TRUE(el5 || (arch && arch_end)) << line;
  }
  EXPECT_EQ(count, 47);
  EXPECT_NE(kernels.find("2.6.18-128.7.1.el5\n"), std::string::npos);
  EXPECT_NE(kernels.find("3.10.0-862.el7.x86_64\n"), std::string::npos);

  EXPECT_EQ(Member("rpmvault_AgentVarro.msg"), "");
  for (const std::string& language : kLanguages) {
    EXPECT_EQ(Member(language + "/resource.xml"), resource) << language;
    const std::string catalog = Member(language + "/rpmvault_AgentVarro.msg");
    // A catalogue starts with two 4-byte words, its total size and its entry count, followed by 60
    // distances: 8 + 4 * 60 = 248 bytes that must exist before they are read.
    ASSERT_GE(catalog.size(), 8u + 4 * 60) << language;
    EXPECT_GE(catalog.size(), 7000u) << language;
    EXPECT_LE(catalog.size(), 11u * 1024) << language;
    EXPECT_EQ(Le32(catalog, 0), catalog.size()) << language;
    EXPECT_EQ(Le32(catalog, 4), 60u) << language;
    for (size_t entry = 0; entry < 60; ++entry) {
      int32_t distance;
      std::memcpy(&distance, catalog.data() + 8 + 4 * entry, 4);
      // A distance counts from its own slot, not from the start of the catalogue. Entry 0 sits at
      // 8, so a distance of 240 leads to 248, the first byte behind the table.
      int64_t text = int64_t(8 + 4 * entry) + distance;
      ASSERT_GE(text, 8 + 4 * 60) << language << " entry " << entry;
      // At least two bytes must remain from the start of the text to the end of the catalogue.
      ASSERT_LT(text + 1, int64_t(catalog.size())) << language << " entry " << entry;
    }
  }
}

// Every package is a real RPM that rpm reads; a private database path keeps
// the machine's own database out of it.
TEST(Rpmvault, EveryPackageIsReadByRpm) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string temp = dir.path();
  const std::string dbpath = "--dbpath=" + temp + "/db";
  for (const std::string& package : kPackages) {
    const std::string path = temp + "/" + package;
    // The stream is a temporary that is flushed and closed at the end of this statement, so rpm
    // finds the complete file.
    std::ofstream(path, std::ios::binary) << Member(package);
    Outcome query = RunTool({"rpm", "-qp", dbpath, "--queryformat",
                         "%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm", path});
    EXPECT_EQ(query.status, 0) << package;
    EXPECT_EQ(query.out, package);
    Outcome files = RunTool({"rpm", "-qlp", dbpath, path});
    EXPECT_EQ(files.status, 0) << package;
    if (package.starts_with("QuillstreamAgent")) {
      for (const char* service : {"corvane_agent", "corvane_zaf", "corvane_rsm",
                                  "corvane_storageserver"})
        EXPECT_NE(files.out.find(std::string("/etc/init.d/") + service + "\n"), std::string::npos)
            << service;
    } else if (package.starts_with("voltrap")) {
      // Cuts the name in front of "_modules", so "voltrap26_modules-0.7.120-1.noarch.rpm" gives
      // "voltrap26" and the archive sought is "voltrap26-0.7.120-all.tar.gz".
      std::string module = package.substr(0, package.find("_modules"));
      EXPECT_NE(files.out.find("/usr/lib/Corvane/kernel_modules/" + module + "-0.7.120-all.tar.gz"),
                std::string::npos)
          << files.out;
    } else {
      // Reached by the two dkms packages, which must both install the dkms program.
      EXPECT_NE(files.out.find("/usr/sbin/dkms\n"), std::string::npos) << files.out;
    }
  }
}

// The DKMS archive of each module package holds the source tree layout that
// "dkms ldtarball" loads.
TEST(Rpmvault, ModulePackagesCarryADkmsSourceArchive) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string temp = dir.path();
  for (const std::string module : {"voltrap", "voltrap26"}) {
    const std::string rpm = temp + "/" + module + ".rpm";
    std::ofstream(rpm, std::ios::binary) << Member(module + "_modules-0.7.120-1.noarch.rpm");
    // Each module gets its own directory, so files unpacked from the first package can't satisfy
    // the checks on the second. The shell receives the paths as $1 to $3 and needs no quoting of
    // their contents.
    const std::string unpack = temp + "/" + module;
    std::filesystem::create_directory(unpack);
    // rpm2archive turns the package payload into a tar stream on stdout.
    Outcome payload = RunTool({"sh", "-c",
                           "cd \"$1\" && rpm2archive - < \"$2\" | tar -xzf - && "
                           "tar -tzf usr/lib/Corvane/kernel_modules/\"$3\"-0.7.120-all.tar.gz && "
                           "tar -xzOf usr/lib/Corvane/kernel_modules/\"$3\"-0.7.120-all.tar.gz "
                           "dkms_source_tree/dkms.conf",
                           "sh", unpack, rpm, module});
    ASSERT_EQ(payload.status, 0) << module;
    // The output holds the archive's file list followed by the text of dkms.conf. This check looks
    // for the source file, named voltrap.c for both modules, and the next two look for the
    // configuration's values.
    EXPECT_NE(payload.out.find("dkms_source_tree/voltrap.c"), std::string::npos);
    EXPECT_NE(payload.out.find("PACKAGE_NAME=\"" + module + "\""), std::string::npos);
    EXPECT_NE(payload.out.find("PACKAGE_VERSION=\"0.7.120\""), std::string::npos);
  }
}

}  // namespace
