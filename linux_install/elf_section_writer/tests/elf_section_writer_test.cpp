/*
 * Builds small C programs with gcc, adds sections with objcopy or patches header bytes by hand,
 * and passes the results to ElfSectionWriter. Copies are judged from outside the writer: readelf
 * output is parsed into Section rows and compared with the input's rows or with an objcopy
 * reference, and the copy is run to see that it still loads. The fixture gives each test a
 * temporary directory holding the source and the section contents, which Build turns into programs
 * there. The tests need gcc, objcopy and readelf, and 32-bit build and run support for the -m32
 * cases.
 */
#include "linux_install/elf_section_writer/elf_section_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// One row of the section table as readelf prints it, with type and flags left as text. The null
// section at index 0 has an empty name, so looking up "" finds it.
struct Section {
  unsigned index = 0;
  std::string name, type;
  uint64_t offset = 0, size = 0;
  std::string flags;
  unsigned link = 0, info = 0;
  uint64_t align = 0;
  // A NOBITS section has a size in memory but no bytes in the file, so it ends where it starts.
  uint64_t End() const { return offset + (type == "NOBITS" ? 0 : size); }
};

// Both output streams are captured, because the tests look for readelf's warnings in either of
// them and print a tool's errors when it fails.
LinuxEx::RunProgramResult RunTool(const std::string& program, std::vector<std::string> arguments) {
  return LinuxEx::RunProgram({.executable = program,
                              .arguments = std::move(arguments),
                              .capture_output = true,
                              .capture_error = true});
}

// readelf -S -W, one row per section.
std::vector<Section> ReadSections(const std::string& path) {
  LinuxEx::RunProgramResult r = RunTool("readelf", {"-S", "-W", path});
  EXPECT_EQ(r.exit_status, 0) << r.error_output;
  std::vector<Section> sections;
  std::istringstream lines(r.output);
  std::string line;
  // The brackets must hold a number, as in "[ 1] .interp ...", so titles and the flag legend fall
  // through. The inner spaces allow for readelf padding one-digit indices.
  std::regex row(R"(^\s*\[\s*(\d+)\]\s+(.*)$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    std::istringstream words(m[2].str());
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    if (w.empty() || w[0] == "Name") continue;
    Section s;
    s.index = std::stoul(m[1]);
    // The null section prints no name. Taking the name off the other rows leaves the type at w[0]
    // for both kinds, so one set of positions serves below.
    if (s.index != 0) {
      s.name = w.front();
      w.erase(w.begin());
    }
    // type address offset size entsize [flags] link info align
    s.type = w[0];
    // readelf prints offset and size in hexadecimal without a prefix, so the base is given; link,
    // info and alignment are decimal.
    s.offset = std::stoull(w[2], nullptr, 16);
    s.size = std::stoull(w[3], nullptr, 16);
    // A section without flags leaves that column blank and yields 8 words instead of 9. This is
    // also why the last three columns are counted from the end.
    if (w.size() == 9) s.flags = w[5];
    s.link = std::stoul(w[w.size() - 3]);
    s.info = std::stoul(w[w.size() - 2]);
    s.align = std::stoull(w[w.size() - 1]);
    sections.push_back(s);
  }
  return sections;
}

// The result points into the vector passed in and is valid only while that vector lives unchanged.
// With duplicate names the first one wins.
const Section* Find(const std::vector<Section>& sections, const std::string& name) {
  for (const Section& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

// readelf -s -W without the symbol numbers and the source file names.
std::vector<std::string> Symbols(const std::string& path) {
  LinuxEx::RunProgramResult r = RunTool("readelf", {"-s", "-W", path});
  EXPECT_EQ(r.exit_status, 0) << r.error_output;
  std::vector<std::string> symbols;
  std::istringstream lines(r.output);
  // The number is cut off because removing FILE symbols shifts the ones after them. What remains
  // still holds the section index column, so equal strings also mean that a symbol names the same
  // section index.
  std::regex row(R"(^\s*\d+:\s+(.*)$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row) && m[1].str().find(" FILE ") == std::string::npos) symbols.push_back(m[1]);
  }
  return symbols;
}

uint64_t SectionTableOffset(const std::string& path) {
  LinuxEx::RunProgramResult r = RunTool("readelf", {"-h", "-W", path});
  std::smatch m;
  // EXPECT does not stop the function, so a missing line is reported here and 0 is returned
  // instead of reading an empty match.
  EXPECT_TRUE(std::regex_search(r.output, m, std::regex(R"(Start of section headers:\s+(\d+))"))) << r.output;
  return m.empty() ? 0 : std::stoull(m[1]);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
void WriteFile(const std::string& path, const std::string& content) {
  // The stream is a temporary that closes at the end of the statement, so the content is in the
  // file before a tool or the writer opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The test's own statement of the rounding rule: 13 aligned to 8 is (13 + 7) / 8 * 8 = 16.
// Alignments 0 and 1 both mean no constraint and leave the value as it is.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

class ElfSectionWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "elf_writer_XXXXXX";
    // mkdtemp replaces the X characters in place, so dir_ holds the real directory name from here
    // on.
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
    WriteFile(dir_ + "/fixture.c", "#include <stdio.h>\nint main(void) { puts(\"fixture runs\"); return 0; }\n");
    // The zero bytes come from a string built with a length; written into the literal, the first
    // of them would end it. The file is 22 bytes long.
    WriteFile(dir_ + "/archive", "PK\x05\x06" + std::string(18, '\0'));
    WriteFile(dir_ + "/dropped", std::string(3000, 'x'));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The fixture program for "-m64" or "-m32", optionally with a ".zip"
  // section and an excluded section that objcopy places before the symbol
  // and string tables.
  std::string Build(const std::string& bits, bool with_sections, bool debug = false) {
    // Word size and debug choice go into the file name, so variants built in one test do not
    // overwrite each other. FailedWritesLeaveNoTarget lists these names literally.
    std::string plain = dir_ + "/plain" + bits + (debug ? "-g" : "");
    std::vector<std::string> compile = {bits, "-o", plain, dir_ + "/fixture.c"};
    if (debug) compile.push_back("-g");
    LinuxEx::RunProgramResult cc = RunTool("gcc", compile);
    EXPECT_EQ(cc.exit_status, 0) << cc.error_output;
    if (!with_sections) return plain;
    std::string out = dir_ + "/sections" + bits + (debug ? "-g" : "");
    // Neither section gets the alloc flag, so both lie outside the loaded segments. The exclude
    // flag is what makes the writer drop .drop while it keeps .zip.
    LinuxEx::RunProgramResult oc =
        RunTool("objcopy", {"--add-section", ".zip=" + dir_ + "/archive", "--set-section-flags", ".zip=contents,readonly",
                        "--add-section", ".drop=" + dir_ + "/dropped", "--set-section-flags", ".drop=contents,exclude",
                        plain, out});
    EXPECT_EQ(oc.exit_status, 0) << oc.error_output;
    return out;
  }

  std::string dir_;
};

TEST_F(ElfSectionWriterTest, ExcludedSectionIsDroppedAndLaterSectionsCloseUp) {
  for (const std::string bits : {"-m64", "-m32"}) {
    SCOPED_TRACE(bits);
    std::string input = Build(bits, true);
    std::vector<Section> before = ReadSections(input);
    ASSERT_NE(Find(before, ".drop"), nullptr);
    // Checks the premise: without the E flag from objcopy the writer would have no reason to drop
    // the section.
    ASSERT_THAT(Find(before, ".drop")->flags, HasSubstr("E"));

    std::string reason;
    std::unique_ptr<ElfSectionWriter> writer = ElfSectionWriter::Open(input, reason);
    ASSERT_NE(writer, nullptr) << reason;
    EXPECT_EQ(writer->Is64Bit(), bits == "-m64");
    std::string copy = dir_ + "/copy" + bits;
    Common::Error failed = writer->Write(copy);
    ASSERT_FALSE(failed.Failed());

    std::vector<Section> after = ReadSections(copy);
    EXPECT_EQ(Find(after, ".drop"), nullptr);
    ASSERT_EQ(after.size(), before.size() - 1);
    // Every section keeps its header; loaded ones keep their offsets, and
    // the ones behind the dropped section follow each other without a gap.
    const unsigned dropped = Find(before, ".drop")->index;
    for (const Section& s : after) {
      const Section* old = Find(before, s.name);
      ASSERT_NE(old, nullptr) << s.name;
      EXPECT_EQ(s.size, old->size) << s.name;
      // Only indices behind the dropped one shift: if .drop was 28, old 27 stays 27 and old 29
      // becomes 28.
      EXPECT_EQ(s.index, old->index < dropped ? old->index : old->index - 1) << s.name;
      // s.index is the new index, so the section that now sits at the dropped position is the
      // first one expected to have moved.
      if (s.index < dropped) {
        EXPECT_EQ(s.offset, old->offset) << s.name;
      } else if (s.type != "NOBITS") {
        // Rows are stored in index order, so after[s.index - 1] is the section just ahead. If that
        // one ends at 0x3027 and the alignment is 8, this one must start at 0x3028.
        EXPECT_EQ(s.offset, AlignUp(after[s.index - 1].End(), s.align)) << s.name;
      }
      // NOBITS sections compare as two empty strings, since their offset and size describe no
      // bytes in the file.
      EXPECT_EQ(ReadFile(copy).substr(s.type == "NOBITS" ? 0 : s.offset, s.type == "NOBITS" ? 0 : s.size),
                ReadFile(input).substr(old->type == "NOBITS" ? 0 : old->offset, old->type == "NOBITS" ? 0 : old->size))
          << s.name;
    }
    // The symbol table still names its string table.
    EXPECT_EQ(Find(after, ".symtab")->link, Find(after, ".strtab")->index);
    uint64_t table = SectionTableOffset(copy);
    EXPECT_EQ(table % 8, 0u);
    EXPECT_EQ(table, AlignUp(after.back().End(), 8));

    LinuxEx::RunProgramResult all = RunTool("readelf", {"-a", "-W", copy});
    EXPECT_EQ(all.exit_status, 0);
    // Leaving off the first letter matches both "Warning" and "warning".
    EXPECT_THAT(all.error_output, Not(HasSubstr("arning"))) << all.error_output;
    EXPECT_THAT(all.output, Not(HasSubstr("arning")));

    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // The mask removes the file type bits that st_mode carries beside the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    LinuxEx::RunProgramResult ran = RunTool(copy, {});
    EXPECT_EQ(ran.exit_status, 0);
    EXPECT_EQ(ran.output, "fixture runs\n");
  }
}

// A program built with debug information: the copy leaves it out with the
// package archive, and is the program as strip --strip-debug ships it,
// without that archive: the same sections with the same bytes.
TEST_F(ElfSectionWriterTest, CopyOfAProgramWithDebugInformationIsTheStrippedProgram) {
  for (const std::string bits : {"-m64", "-m32"}) {
    SCOPED_TRACE(bits);
    std::string input = Build(bits, true, true);
    std::vector<Section> before = ReadSections(input);
    ASSERT_NE(Find(before, ".debug_info"), nullptr);
    std::string stripped = dir_ + "/stripped" + bits;
    // The reference is made from the same input rather than by compiling again without -g, so
    // differences can only come from how the sections were removed.
    LinuxEx::RunProgramResult strip =
        RunTool("objcopy", {"--strip-debug", "--remove-section", ".drop", input, stripped});
    ASSERT_EQ(strip.exit_status, 0) << strip.error_output;

    std::string reason;
    std::unique_ptr<ElfSectionWriter> writer = ElfSectionWriter::Open(input, reason);
    ASSERT_NE(writer, nullptr) << reason;
    std::string copy = dir_ + "/copy" + bits;
    ASSERT_FALSE(writer->Write(copy).Failed());

    std::vector<Section> expected = ReadSections(stripped), after = ReadSections(copy);
    std::vector<std::string> expected_names, names;
    for (const Section& s : expected) expected_names.push_back(s.name);
    for (const Section& s : after) names.push_back(s.name);
    EXPECT_EQ(names, expected_names);
    const std::string copied = ReadFile(copy), reference = ReadFile(stripped);
    for (const Section& s : after) {
      const Section* want = Find(expected, s.name);
      // A missing name has already failed the comparison of the name lists; skipping it here
      // avoids following a null pointer.
      if (want == nullptr) continue;
      EXPECT_EQ(s.type, want->type) << s.name;
      EXPECT_EQ(s.flags, want->flags) << s.name;
      // The symbol table keeps the names of the source files, which strip
      // counts as debug information too, and the section-name table the
      // names of the dropped sections: compared symbol by symbol below, and
      // name by name above.
      if (s.name == ".symtab" || s.name == ".strtab" || s.name == ".shstrtab") continue;
      ASSERT_EQ(s.size, want->size) << s.name;
      if (s.type == "NOBITS") continue;
      // Each file is read at its own offset, because a section may lie elsewhere in the reference
      // as long as its bytes agree.
      EXPECT_TRUE(copied.compare(s.offset, s.size, reference, want->offset, want->size) == 0) << s.name;
    }
    EXPECT_EQ(Symbols(copy), Symbols(stripped));
    // Strictly smaller than the input without .drop, so more than the excluded section must have
    // gone: the debug sections too.
    EXPECT_LT(copied.size(), ReadFile(input).size() - Find(before, ".drop")->size);
    LinuxEx::RunProgramResult all = RunTool("readelf", {"-a", "-W", copy});
    EXPECT_EQ(all.exit_status, 0);
    EXPECT_THAT(all.error_output, Not(HasSubstr("arning"))) << all.error_output;
    EXPECT_EQ(RunTool(copy, {}).output, "fixture runs\n");
  }
}

// The copy goes through the file block by block: a program with a large
// archive section is copied without being held in memory. Measured in a
// child of its own, whose peak starts where the fork left it.
TEST_F(ElfSectionWriterTest, ALargeProgramIsCopiedWithoutBeingHeldInMemory) {
  // 96 MiB, six times the 16 MiB of growth allowed below, so holding the section in memory would
  // clearly exceed the limit.
  constexpr off_t kArchive = 96 << 20;
  const std::string archive = dir_ + "/large_archive";
  {
    std::ofstream(archive, std::ios::binary) << "PK";
    // Extends the file with zeros without writing them out.
    ASSERT_EQ(::truncate(archive.c_str(), kArchive), 0);
  }
  const std::string plain = Build("-m64", false);
  const std::string input = dir_ + "/large";
  LinuxEx::RunProgramResult oc = RunTool(
      "objcopy", {"--add-section", ".zip=" + archive, "--set-section-flags", ".zip=contents,readonly", plain, input});
  ASSERT_EQ(oc.exit_status, 0) << oc.error_output;
  fs::remove(archive);
  std::string reason;
  // Opened before the fork, so the header tables already count in the child's starting peak and
  // only the work of Write is measured.
  std::unique_ptr<ElfSectionWriter> writer = ElfSectionWriter::Open(input, reason);
  ASSERT_NE(writer, nullptr) << reason;

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string copy = dir_ + "/large-copy";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    bool written = !writer->Write(copy).Failed();
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a peak in KiB on Linux and does not fall, so a real growth is never negative
    // and -1 can stand for a failed write.
    long growth_kib = written ? after.ru_maxrss - before.ru_maxrss : -1;
    // The child leaves through _exit. Returning would carry on with the test in a second process,
    // whose TearDown would delete the directory the parent still uses.
    ssize_t sent = ::write(pipe_fds[1], &growth_kib, sizeof growth_kib);
    ::_exit(sent == sizeof growth_kib ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its write end, so if the child dies early the read returns 0 and fails
  // the size check instead of waiting forever.
  long growth_kib = -2;
  ASSERT_EQ(::read(pipe_fds[0], &growth_kib, sizeof growth_kib), static_cast<ssize_t>(sizeof growth_kib));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_GE(growth_kib, 0) << "the copy failed";
  EXPECT_LT(growth_kib, 16 * 1024) << "the peak grew by " << growth_kib << " KiB";
  EXPECT_EQ(fs::file_size(copy), fs::file_size(input));
  EXPECT_EQ(RunTool(copy, {}).output, "fixture runs\n");
}

TEST_F(ElfSectionWriterTest, WithoutExcludedSectionsEverySectionStaysWhereItWas) {
  for (const std::string bits : {"-m64", "-m32"}) {
    SCOPED_TRACE(bits);
    std::string input = Build(bits, false);
    std::string reason;
    std::unique_ptr<ElfSectionWriter> writer = ElfSectionWriter::Open(input, reason);
    ASSERT_NE(writer, nullptr) << reason;
    std::string copy = dir_ + "/copy" + bits;
    ASSERT_FALSE(writer->Write(copy).Failed());
    std::vector<Section> before = ReadSections(input), after = ReadSections(copy);
    ASSERT_EQ(after.size(), before.size());
    uint64_t last_end = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].name, before[i].name);
      EXPECT_EQ(after[i].offset, before[i].offset) << after[i].name;
      // The highest end is tracked over all rows instead of taking the last row's, because the
      // writer places the table behind the furthest byte written.
      last_end = std::max(last_end, after[i].End());
    }
    EXPECT_EQ(SectionTableOffset(copy), AlignUp(last_end, 8));
    EXPECT_EQ(RunTool(copy, {}).output, "fixture runs\n");
  }
}

// A section dropped early in the table: every index behind it moves down,
// in the links, in the relocation sections' target and in e_shstrndx.
TEST_F(ElfSectionWriterTest, IndicesFollowTheSectionsThatMoveDown) {
  std::string input = Build("-m64", false);
  std::vector<Section> before = ReadSections(input);
  const Section* note = Find(before, ".note.ABI-tag");
  ASSERT_NE(note, nullptr);
  // Mark it excluded by hand: objcopy would move a loaded section.
  std::string bytes = ReadFile(input);
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  Elf64_Shdr entry;
  // Entry n starts n entry sizes into the table: index 4 with 64-byte entries lies 256 bytes
  // behind e_shoff.
  size_t at = header.e_shoff + note->index * header.e_shentsize;
  std::memcpy(&entry, bytes.data() + at, sizeof entry);
  // The writer tests SHF_EXCLUDE before it looks at SHF_ALLOC, so the mark removes even a loaded
  // section from the table.
  entry.sh_flags |= SHF_EXCLUDE;
  std::memcpy(bytes.data() + at, &entry, sizeof entry);
  std::string marked = dir_ + "/marked";
  WriteFile(marked, bytes);
  ::chmod(marked.c_str(), 0755);

  std::string reason;
  std::unique_ptr<ElfSectionWriter> writer = ElfSectionWriter::Open(marked, reason);
  ASSERT_NE(writer, nullptr) << reason;
  std::string copy = dir_ + "/copy";
  ASSERT_FALSE(writer->Write(copy).Failed());
  std::vector<Section> after = ReadSections(copy);
  ASSERT_EQ(after.size(), before.size() - 1);
  // With the note at index 4, old 5 becomes 4 and old 3 stays 3. It does not cover the note's own
  // index, which the writer would turn into 0.
  auto new_index = [&](unsigned old) { return old > note->index ? old - 1 : old; };
  for (const Section& s : after) {
    const Section* old = Find(before, s.name);
    ASSERT_NE(old, nullptr) << s.name;
    EXPECT_EQ(s.link, new_index(old->link)) << s.name;
    // sh_info is an index only where the flags say so ("I") or in
    // relocation sections; elsewhere (a symbol count) it stays.
    bool is_index = s.flags.find('I') != std::string::npos || s.type == "RELA" || s.type == "REL";
    EXPECT_EQ(s.info, is_index ? new_index(old->info) : old->info) << s.name;
  }
  ASSERT_NE(Find(after, ".rela.plt"), nullptr);
  // Makes sure the sh_info case is really exercised: the target lies behind the dropped section,
  // so its index had to change.
  EXPECT_GT(Find(after, ".rela.plt")->info, note->index);
  // Section names come out right only when e_shstrndx followed.
  EXPECT_NE(Find(after, ".shstrtab"), nullptr);
  EXPECT_EQ(RunTool(copy, {}).output, "fixture runs\n");
}

TEST_F(ElfSectionWriterTest, InputsThatAreRefused) {
  std::string program = Build("-m64", false);
  std::string bytes = ReadFile(program);
  std::string big_endian = bytes;
  // Only the marker byte changes. Open checks it before decoding any wider field, so the rest of
  // the file need not be big-endian.
  big_endian[EI_DATA] = ELFDATA2MSB;
  std::string bad_class = bytes;
  bad_class[EI_CLASS] = 3;
  std::string no_sections = bytes;
  // e_shnum is two bytes wide, so both are cleared to make the count 0.
  no_sections[offsetof(Elf64_Ehdr, e_shnum)] = 0;
  no_sections[offsetof(Elf64_Ehdr, e_shnum) + 1] = 0;
  // The reason is a fragment to be found in the message. The 40-byte input passes the 16-byte
  // identification check but is shorter than the 64-byte header; the half file has a whole header
  // whose section table lies beyond the cut.
  struct Case {
    const char* name;
    std::string content;
    const char* reason;
  } cases[] = {
      {"a text file", "#!/bin/sh\necho hi\n", "not an ELF file"},
      {"an empty file", "", "not an ELF file"},
      {"the header only", bytes.substr(0, 40), "cut short"},
      {"big-endian", big_endian, "little-endian"},
      {"an unknown class", bad_class, "little-endian"},
      {"no section table", no_sections, "no usable section table"},
      {"cut before the section table", bytes.substr(0, bytes.size() / 2), "section header table is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ + "/input";
    WriteFile(path, c.content);
    std::string reason;
    EXPECT_EQ(ElfSectionWriter::Open(path, reason), nullptr);
    EXPECT_THAT(reason, HasSubstr(c.reason));
  }
  std::string reason;
  EXPECT_EQ(ElfSectionWriter::Open(dir_ + "/missing", reason), nullptr);
  EXPECT_THAT(reason, HasSubstr("No such file"));
}

// A section whose data lie beyond the end of the input, and a target whose
// directory does not exist: an error, and nothing at the target.
TEST_F(ElfSectionWriterTest, FailedWritesLeaveNoTarget) {
  std::string input = Build("-m32", true);
  std::vector<Section> sections = ReadSections(input);
  std::string bytes = ReadFile(input);
  Elf32_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  Elf32_Shdr entry;
  size_t at = header.e_shoff + Find(sections, ".zip")->index * header.e_shentsize;
  std::memcpy(&entry, bytes.data() + at, sizeof entry);
  // Open does not check section data against the file size, so it accepts this file. Write then
  // asks for a full 1 MiB block at the .zip offset, reaches the end of the input and fails, after
  // earlier sections have already gone to the temporary file.
  entry.sh_size = 0x100000;
  std::memcpy(bytes.data() + at, &entry, sizeof entry);
  std::string broken = dir_ + "/broken";
  WriteFile(broken, bytes);

  std::string reason;
  std::unique_ptr<ElfSectionWriter> writer = ElfSectionWriter::Open(broken, reason);
  ASSERT_NE(writer, nullptr) << reason;
  EXPECT_TRUE(writer->Write(dir_ + "/copy").Failed());
  std::unique_ptr<ElfSectionWriter> good = ElfSectionWriter::Open(input, reason);
  ASSERT_NE(good, nullptr);
  EXPECT_TRUE(good->Write(dir_ + "/no/such/dir/copy").Failed());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
  // The list must match exactly, so a leftover temporary file fails the test just as a partial
  // "copy" would.
  EXPECT_THAT(names, testing::UnorderedElementsAre("fixture.c", "archive", "dropped", "plain-m32", "sections-m32",
                                                   "broken"));
}

}  // namespace
