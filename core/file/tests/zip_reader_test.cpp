// The ZIP reader on archives made by the real tools (Info-ZIP zip, Python's
// zipfile, objcopy for the ELF carriers) and on hand-damaged copies.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "core/file/tests/zip_test_support.h"
#include "core/file/zip_file_impl.h"

using namespace zip_test;

namespace {

// Files every archive of the table holds, with their contents.
struct Corpus {
  // Holds the sources under "src" and, beside them, the archives the makers below write. Each
  // maker therefore needs an output name of its own.
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> files;

  Corpus() {
    // The fixed seed gives the same 300,000 bytes on each run. Random bytes hardly shrink under
    // deflate, so b.bin stays long inside a deflated archive too, and the read-failure test relies
    // on that when it aims thousands of bytes into the data.
    std::mt19937 random(7);
    std::string noise(300000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of a compressible text\n";
    // The order is part of the contract: it is the order in which the names are handed to the
    // tools, and tests refer to files[1] as b.bin and files[3] as sub/c.txt. The iteration test
    // also expects a.txt first and five entries in total, so a new file means changing that test.
    files = {{"a.txt", "hello\n"}, {"b.bin", noise}, {"empty.txt", ""},
             {"sub/c.txt", text}, {"Mixed Case.TXT", "case"}};
    // create_directory makes a single level, so "src" has to exist before "src/sub", and both
    // before the files are written.
    std::filesystem::create_directory(dir / "src");
    std::filesystem::create_directory(dir / "src/sub");
    for (const auto& [name, data] : files) WriteFile(dir / ("src/" + name), data);
  }
  std::string src() const { return dir / "src"; }
  // The names are relative to src(). A tool given them must run with src() as its working
  // directory or join the two itself, otherwise the archive would hold other member names.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& file : files) out.push_back(file.first);
    return out;
  }
};

// Built on the first call and shared by the tests of this process. The tests only read it; one
// that changed a file or an entry would disturb those that run later.
Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

// Returns what the script printed. A failing script is reported with its text but does not stop
// the caller, because EXPECT is not fatal. Callers paste paths between single quotes, so a path
// with a quote or a backslash in it would break the script.
std::string Python(const std::string& script) {
  Outcome got = RunTool({"python3", "-c", script});
  EXPECT_EQ(got.status, 0) << script;
  return got.out;
}

// Builds one archive by a tool and returns its path.
using Maker = std::string (*)(Corpus&);

// The options go before the archive name and the members after it, as zip expects. zip updates an
// archive that already exists instead of starting afresh, so `out` should name a new file.
std::string InfoZip(Corpus& c, const std::string& out, std::vector<std::string> options) {
  std::vector<std::string> args = {"zip", "-q", "-X"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(out);
  for (const std::string& name : c.names()) args.push_back(name);
  EXPECT_EQ(RunTool(args, nullptr, c.src()).status, 0);
  return out;
}

std::string Deflated(Corpus& c) {
  // The static runs zip once, on the first call; later calls return the same path and ignore their
  // argument. Tests share this file, so those that damage it work on a copy of its bytes or of the
  // file.
  static std::string path = InfoZip(c, c.dir / "deflated.zip", {"-9"});
  return path;
}

// `method` is pasted in as a Python expression and `comment` as a Python bytes literal, such as
// b'made by python'; a null comment leaves the archive without one.
std::string PythonZip(Corpus& c, const std::string& out, const char* method, const char* comment) {
  std::string script = "import zipfile,os\n"
                       "z=zipfile.ZipFile('" + out + "','w'," + method + ")\n"
                       "for n in " ;
  script += "[";
  for (const std::string& name : c.names()) script += "'" + name + "',";
  // The list built above keeps a comma after its last name, which Python accepts. The second
  // argument of z.write is the name stored in the archive; without it the member would carry the
  // path of the source directory.
  script += "]:\n  z.write(os.path.join('" + c.src() + "',n),n)\n";
  if (comment) script += std::string("z.comment=") + comment + "\n";
  script += "z.close()\n";
  Python(script);
  return out;
}

// Naming a separate output file leaves `program` as it was. The flags do not include "alloc", so
// the section is carried in the file without being loaded when the program runs.
std::string ObjcopyInto(const std::string& program, const std::string& archive, const std::string& out) {
  EXPECT_EQ(RunTool({"objcopy", "--add-section", ".zip=" + archive, "--set-section-flags",
                     ".zip=contents,readonly", program, out})
                .status,
            0);
  return out;
}

struct ArchiveCase {
  const char* what;
  Maker make;
};

const ArchiveCase kArchives[] = {
    {"Info-ZIP, stored", [](Corpus& c) { return InfoZip(c, c.dir / "stored.zip", {"-0"}); }},
    {"Info-ZIP, deflated", Deflated},
    {"Info-ZIP, 100-byte comment",
     [](Corpus& c) {
       WriteFile(c.dir / "comment100", std::string(100, 'c'));
       std::string out = c.dir / "comment100.zip";
       // With -z, zip takes the archive comment from its standard input, which is why the text is
       // first written to a file and that file is passed to RunTool. The comment follows the end
       // record, which then no longer fills the last 22 bytes of the file.
       std::vector<std::string> args = {"zip", "-q", "-z", out};
       for (const std::string& name : c.names()) args.push_back(name);
       std::string input = c.dir / "comment100";
       EXPECT_EQ(RunTool(args, input.c_str(), c.src()).status, 0);
       return out;
     }},
    {"Info-ZIP, streamed to a pipe (data descriptors)",
     [](Corpus& c) {
       std::string out = c.dir / "streamed.zip";
       // The first argument after the script becomes $0, the output path, and the next one $1, the
       // directory to enter; after the shift, "$@" holds just the member names. The redirection is
       // opened after the cd, so `out` has to be an absolute path. Because zip writes to a pipe it
       // cannot seek back to fill in sizes, which forces the data descriptors.
       std::string script = "cd \"$1\" && shift && zip -q - \"$@\" | cat > \"$0\"";
       std::vector<std::string> args = {"sh", "-c", script, out, c.src()};
       for (const std::string& name : c.names()) args.push_back(name);
       EXPECT_EQ(RunTool(args).status, 0);
       // Every member's local header defers its sizes to a data descriptor.
       EXPECT_NE(RunTool({"zipinfo", "-v", out}).out.find("extended local header:                          yes"),
                 std::string::npos);
       return out;
     }},
    {"Info-ZIP, 65535-byte comment added afterwards",
     [](Corpus& c) {
       std::string out = c.dir / "comment65535.zip";
       // The comment is added to a copy, as the deflated archive is shared. 65535 is the largest
       // length the 16-bit comment field can hold, so the end record lies as far from the end of
       // the file as the format allows; the size check below confirms that the whole comment was
       // written.
       std::filesystem::copy_file(Deflated(c), out);
       Python("import zipfile\nz=zipfile.ZipFile('" + out + "','a')\nz.comment=b'k'*65535\nz.close()\n");
       EXPECT_EQ(std::filesystem::file_size(out), std::filesystem::file_size(Deflated(c)) + 65535);
       return out;
     }},
    {"Python zipfile, stored",
     [](Corpus& c) { return PythonZip(c, c.dir / "py_stored.zip", "zipfile.ZIP_STORED", nullptr); }},
    {"Python zipfile, deflated, comment",
     [](Corpus& c) { return PythonZip(c, c.dir / "py_deflated.zip", "zipfile.ZIP_DEFLATED", "b'made by python'"); }},
    {"shell-wrapped bundle: script header in front of the archive",
     [](Corpus& c) {
       std::string out = c.dir / "bundle.sh";
       // The archive is appended unchanged, so the offsets recorded in it still count from its own
       // first byte and are short by the length of the script. The reader has to work out where
       // the archive begins before it can use them.
       WriteFile(out, "#!/bin/sh\necho \"self-extracting bundle\"\nexit 0\n" + ReadFile(Deflated(c)));
       return out;
     }},
    {"ELF64 with the archive in its .zip section",
     [](Corpus& c) { return ObjcopyInto("/bin/true", Deflated(c), c.dir / "elf64"); }},
    {"ELF32 with the archive in its .zip section",
     [](Corpus& c) {
       // Takes a program from the build tree, so that target must be built before this case runs.
       return ObjcopyInto(CORVANE_BINARY_DIR "/rpmvault/rpmvault.program", Deflated(c), c.dir / "elf32");
     }},
    {"ELF64 without .zip section, archive appended",
     [](Corpus& c) {
       std::string out = c.dir / "elf_appended";
       // With no ".zip" section to find, the reader has to fall through to the search from the end
       // of the file.
       WriteFile(out, ReadFile("/bin/true") + ReadFile(Deflated(c)));
       return out;
     }},
};

class ZipArchives : public testing::TestWithParam<ArchiveCase> {};

// Two independent checks on one archive: the list of names must agree with unzip's, in the same
// order, and the contents must agree with the corpus for several read sizes.
TEST_P(ZipArchives, ListsEveryMemberAndReadsItsBytes) {
  Corpus& corpus = TheCorpus();
  const std::string path = GetParam().make(corpus);
  DirPtr dir = OpenArchive(path);
  ASSERT_NE(dir, nullptr) << GetParam().what;
  EXPECT_FALSE(dir->Bad());

  // Directory entries ("sub/") list like files, with no data.
  std::vector<std::string> expected_names;
  // These are the names as the reader lists them; the ones from unzip are collected below.
  for (const auto& member : ReadAllMembers(*dir)) expected_names.push_back(member.first);
  Outcome listing = RunTool({"unzip", "-Z1", path});
  // unzip exits with 1 when it only has a warning to give, for instance about extra bytes in front
  // of the archive as in the shell bundle, so 1 still comes with a usable listing.
  ASSERT_LE(listing.status, 1);
  std::vector<std::string> tool_names;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) tool_names.push_back(line);
  EXPECT_EQ(expected_names, tool_names);

  // 4093 does not divide the usual power-of-two buffer sizes, so the pieces straddle buffer
  // boundaries: b.bin takes 73 full pieces and a last one of 1211 bytes.
  for (uint32_t chunk : {1u, 4093u, 65536u}) {
    for (const auto& [name, data] : corpus.files) {
      if (chunk == 1 && data.size() > 1000) continue;  // byte by byte only for small members
      FilePtr member(dir->OpenI(Widen(name).c_str(), 0));
      ASSERT_NE(member, nullptr) << name;
      EXPECT_FALSE(member->Bad()) << name;
      EXPECT_EQ(member->Size(), data.size()) << name;
      // Starts at a value other than success, so the check below cannot pass merely because the
      // code was left unset.
      Common::ErrorCode code = 1;
      std::string got = ReadMember(*member, chunk, &code);
      EXPECT_EQ(code, 0u) << name;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing hundreds of kilobytes of
      // binary data, which EXPECT_EQ would do.
      EXPECT_TRUE(got == data) << name << " differs, " << got.size() << " bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ZipArchives, testing::ValuesIn(kArchives),
                         [](const testing::TestParamInfo<ArchiveCase>& info) {
                           // gtest allows only letters, digits and underscores in these names, so
                           // the descriptions in `what` cannot serve. The number is the position
                           // in kArchives: case8 is the ELF64 program with the section. Inserting
                           // an entry renumbers those behind it.
                           return "case" + std::to_string(info.index);
                         });

TEST(ZipReader, NamesMatchWithoutCaseAndWithBackslashForSlash) {
  TempDir temp;
  const std::string path = temp / "names.zip";
  // The text is unescaped twice, by C++ and then by Python, so the four backslashes here store a
  // single one in the member name.
  Python("import zipfile\nz=zipfile.ZipFile('" + path + "','w')\n"
         "z.writestr('de/resource.xml','<resource/>')\n"
         "z.writestr('back\\\\slash','hidden')\n"
         "z.writestr('\\xe9t\\xe9','latin')\n"
         "z.close()\n");
  DirPtr dir = OpenArchive(path);
  ASSERT_NE(dir, nullptr);

  struct Case {
    const char16_t* wanted;
    bool found;
  } cases[] = {
      {u"de/resource.xml", true}, {u"DE\\RESOURCE.XML", true}, {u"De/Resource.Xml", true},
      {u"de\\resource.xml", true}, {u"de/resource.xm", false}, {u"de/resource.xmll", false},
      {u"back\\slash", false},     {u"BACK\\SLASH", false},    {u"back/slash", false},
      {u"", false},
  };
  // The first four spellings reach the one stored "de/resource.xml". A backslash in the wanted
  // name stands for a slash, so the member stored with a real backslash is found neither by its
  // own spelling nor with a slash. One character too few or too many is a miss, which reports end
  // of file.
  for (const Case& c : cases) {
    IterPtr it(dir->GetIterator(c.wanted));
    EXPECT_EQ(it != nullptr, c.found) << Narrow(c.wanted);
    if (!c.found) {
      EXPECT_EQ(dir->LastError().Code(), kFileEndOfFile) << Narrow(c.wanted);
    }
    if (it) {
      EXPECT_EQ(std::u16string(it->GetName()), u"de/resource.xml");
    }
  }
  // Python stores non-ASCII names as UTF-8 with the language flag; the
  // reader widens each byte by itself.
  IterPtr it(dir->GetIterator());
  ASSERT_NE(it, nullptr);
  // A new iterator stands on the first entry, so two steps reach the third. Its name is five bytes
  // in UTF-8, C3 A9 74 C3 A9, and comes out as five characters.
  it->Next();
  it->Next();
  EXPECT_EQ(std::u16string(it->GetName()), u"\u00c3\u00a9t\u00c3\u00a9");
  FilePtr member(dir->OpenI(u"DE/resource.XML", 0));
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(ReadMember(*member, 100), "<resource/>");
}

// The section table is asked first: an ELF whose ".zip" section holds one
// archive and whose tail holds another opens as the section's archive.
TEST(ZipReader, ElfSectionComesBeforeTheTailSearch) {
  TempDir temp;
  const std::string tail = temp / "tail.zip";
  Python("import zipfile\nz=zipfile.ZipFile('" + tail + "','w')\nz.writestr('other','x')\nz.close()\n");
  const std::string elf = ObjcopyInto("/bin/true", Deflated(TheCorpus()), temp / "elf");
  // Both routes now have an archive to find, with different contents: five members in the section,
  // and the single member "other" at the tail. The two checks below tell which one was opened.
  WriteFile(temp / "both", ReadFile(elf) + ReadFile(tail));
  DirPtr dir = OpenArchive(temp / "both");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(ReadAllMembers(*dir).size(), TheCorpus().files.size());
  EXPECT_EQ(IterPtr(dir->GetIterator(u"other")), nullptr);
}

// Crafted section tables: each damage must make the section route give up
// (so the archive at the tail is the one that opens) without reading outside
// the file or the reader's buffers.
TEST(ZipReader, DamagedSectionTablesFallBackToTheTailSearch) {
  TempDir temp;
  const std::string tail_path = temp / "tail.zip";
  Python("import zipfile\nz=zipfile.ZipFile('" + tail_path + "','w')\nz.writestr('other','x')\nz.close()\n");
  const std::string tail = ReadFile(tail_path);
  const std::string elf = ReadFile(ObjcopyInto("/bin/true", Deflated(TheCorpus()), temp / "elf"));
  ASSERT_GE(elf.size(), 64u);
  // Byte 4 of the ELF identification is the class, and 2 means 64-bit. The offsets used from here
  // on hold for that header layout only.
  ASSERT_EQ(elf[4], 2) << "a 64-bit program";

  // Reads a little-endian field of `width` bytes, starting from its highest byte: the bytes 40 00
  // give 0x0040, that is 64.
  auto le = [&](size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(elf[at + i]);
    return value;
  };
  const uint64_t shoff = le(40, 8);
  const uint64_t shnum = le(60, 2);
  const uint64_t shstrndx = le(62, 2);
  // Section headers are 64 bytes each here, with the section's file offset at +24 and its size at
  // +32. The header numbered shstrndx describes the table of section names.
  const uint64_t names_header = shoff + shstrndx * 64;
  const uint64_t names_offset = le(names_header + 24, 8);
  uint64_t zip_header = 0, zip_name = 0;
  for (uint64_t i = 0; i < shnum; ++i) {
    uint64_t header = shoff + i * 64;
    uint64_t name = le(header, 4);
    // The explicit length of 5 makes the terminating NUL part of the comparison, so a longer name
    // that merely begins with ".zip" does not match.
    if (elf.compare(names_offset + name, 5, std::string(".zip\0", 5)) == 0) {
      zip_header = header;
      zip_name = name;
    }
  }
  // Zero can stand for "not found", since the section table comes after the ELF header and no
  // entry of it starts at offset 0.
  ASSERT_NE(zip_header, 0u);

  // Returns a copy of the whole program with one little-endian field replaced. `elf` itself stays
  // intact, so each case below carries exactly one damage.
  auto patched = [&](uint64_t at, int width, uint64_t value) {
    std::string copy = elf;
    for (int i = 0; i < width; ++i) copy[at + i] = static_cast<char>(value >> (8 * i));
    return copy;
  };
  // Some values sit right at a limit. The size zip_name + 4 ends the name table just behind the
  // "p", leaving the NUL outside. 21 is one byte less than an end record. The offset ~0 - 10 is
  // 2^64 - 11, so adding a section size above 10 wraps round to size - 11, a small number that a
  // plain "offset + size <= file size" test would accept.
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"e_version 0", patched(20, 4, 0)},
      {"e_ehsize below the header", patched(52, 2, 63)},
      {"e_shentsize below the walking size", patched(58, 2, 40)},
      {"e_shnum 0", patched(60, 2, 0)},
      {"e_shnum far beyond the file", patched(60, 2, 0xFFFF)},
      {"e_shstrndx not below e_shnum", patched(62, 2, shnum)},
      {"section table past the end of the file", patched(40, 8, uint64_t{1} << 62)},
      {"name table past the end of the file", patched(names_header + 24, 8, elf.size())},
      {"name table size beyond the file", patched(names_header + 32, 8, 0x7FFFFFFF)},
      {"names cut to 3 bytes", patched(names_header + 32, 8, 3)},
      {"\".zip\" runs to the table's end without its NUL", patched(names_header + 32, 8, zip_name + 4)},
      {"section offset past the end of the file", patched(zip_header + 24, 8, elf.size() + 100)},
      {"section size beyond the file", patched(zip_header + 32, 8, elf.size())},
      {"section end wrapping around 64 bits", patched(zip_header + 24, 8, ~uint64_t{0} - 10)},
      {"section shorter than an end record", patched(zip_header + 32, 8, 21)},
  };
  for (const Case& c : cases) {
    // The tail goes behind the damaged program, so the offsets inside the program do not move. If
    // the section were still accepted, the corpus would appear with five members instead of
    // "other" alone.
    WriteFile(temp / "crafted", c.data + tail);
    DirPtr dir = OpenArchive(temp / "crafted");
    ASSERT_NE(dir, nullptr) << c.what;
    std::vector<std::pair<std::string, std::string>> members = ReadAllMembers(*dir);
    ASSERT_EQ(members.size(), 1u) << c.what;
    EXPECT_EQ(members[0].first, "other") << c.what;
    EXPECT_EQ(members[0].second, "x") << c.what;
  }
  // The untouched program opens through its section.
  WriteFile(temp / "crafted", elf + tail);
  DirPtr dir = OpenArchive(temp / "crafted");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(ReadAllMembers(*dir).size(), TheCorpus().files.size());
}

// A stored member of 10 bytes, read 4 bytes at a time.
TEST(ZipReader, StoredMemberInPiecesAndItsCrcAtTheEnd) {
  TempDir temp;
  const std::string path = temp / "ten.zip";
  Python("import zipfile\nz=zipfile.ZipFile('" + path + "','w')\nz.writestr('ten','0123456789')\nz.close()\n");
  // The intact pass must come first, because the damaged pass overwrites the same file.
  for (bool damaged : {false, true}) {
    if (damaged) {
      std::string bytes = ReadFile(path);
      // A stored member lies in the archive byte for byte, so its content can be found and changed
      // directly. Turning the "5" into "X" leaves the length alone and makes only the checksum
      // wrong.
      size_t at = bytes.find("0123456789");
      ASSERT_NE(at, std::string::npos);
      bytes[at + 5] = 'X';
      WriteFile(path, bytes);
    }
    DirPtr dir = OpenArchive(path);
    ASSERT_NE(dir, nullptr);
    FilePtr member(dir->OpenI(u"ten", 0));
    ASSERT_NE(member, nullptr);
    std::vector<uint32_t> counts;
    char buffer[4];
    // Ten bytes in pieces of four arrive as 4, 4 and 2, and the fourth read returns 0. The
    // checksum is judged on that fourth read, so even the damaged member shows no error during the
    // first three.
    for (int i = 0; i < 4; ++i) {
      // 99 is no possible count for a 4-byte buffer, so it would show up in `counts` if Read left
      // its output unset.
      uint32_t done = 99;
      member->Read(buffer, 4, done);
      counts.push_back(done);
      if (i < 3) {
        EXPECT_FALSE(member->Bad()) << "read " << i;
      }
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{4, 4, 2, 0}));
    if (!damaged) {
      EXPECT_FALSE(member->Bad());
    } else {
      EXPECT_EQ(member->LastError().Code(), kFileCorrupted);
      EXPECT_EQ(member->LastError().Record()->Text(), u"The file is corrupted.");
    }
  }
}

TEST(ZipReader, DeflatedMemberWithAlteredCrcFailsOnTheLastRead) {
  TempDir temp;
  const std::string path = temp / "crc.zip";
  std::filesystem::copy_file(Deflated(TheCorpus()), path);
  // Change the central record's CRC of sub/c.txt (the local header keeps
  // its own, so flag bit 3 is set there to waive the comparison).
  std::string bytes = ReadFile(path);
  const std::string name = "sub/c.txt";
  // The signature alone does not identify a record, so the loop goes on until the name, which
  // starts 46 bytes into a central record, matches as well.
  size_t central = bytes.find("PK\1\2");
  while (central != std::string::npos && bytes.compare(central + 46, name.size(), name) != 0)
    central = bytes.find("PK\1\2", central + 4);
  ASSERT_NE(central, std::string::npos);
  // The CRC is at +16 of the central record. XOR with a non-zero value is certain to change it,
  // whatever it was.
  bytes[central + 16] ^= 0x55;
  // The offset of the local header is at +42 of the central record, and the flags are at +6 of the
  // local header. This archive starts at byte 0 of the file, so the offset can be used as an index
  // directly.
  uint32_t local;
  std::memcpy(&local, bytes.data() + central + 42, 4);
  bytes[local + 6] |= 0x08;
  WriteFile(path, bytes);

  DirPtr dir = OpenArchive(path);
  ASSERT_NE(dir, nullptr);
  FilePtr member(dir->OpenI(u"sub/c.txt", 0));
  ASSERT_NE(member, nullptr);
  EXPECT_FALSE(member->Bad());
  // The buffer has exactly the declared size, so a single read can deliver the whole content while
  // the end of the member is still to be noticed. That leaves the checksum error to the next read,
  // the one that returns nothing.
  std::vector<char> buffer(member->Size());
  uint32_t done = 0;
  member->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), done);
  EXPECT_EQ(done, buffer.size());
  EXPECT_FALSE(member->Bad()) << "the whole content arrives before the check";
  member->Read(buffer.data(), 1, done);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(member->LastError().Code(), kFileCorrupted);
  // The error is sticky and the archive stays usable.
  member->Read(buffer.data(), 1, done);
  EXPECT_EQ(member->LastError().Code(), kFileCorrupted);
  FilePtr other(dir->OpenI(u"a.txt", 0));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(ReadMember(*other, 64), "hello\n");
}

TEST(ZipReader, UnsupportedMethodGivesAMemberInError) {
  TempDir temp;
  const std::string path = temp / "bzip2.zip";
  Python("import zipfile\nz=zipfile.ZipFile('" + path + "','w',zipfile.ZIP_BZIP2)\n"
         "z.writestr('packed','x'*1000)\nz.close()\n");
  DirPtr dir = OpenArchive(path);
  ASSERT_NE(dir, nullptr);
  FilePtr member(dir->OpenI(u"packed", 0));
  ASSERT_NE(member, nullptr);
  EXPECT_FALSE(dir->Bad()) << "the directory reports success; the member carries the error";
  EXPECT_EQ(member->LastError().Code(), kFileNotSupported);
  EXPECT_EQ(member->LastError().Record()->Text(), u"The operation is not supported.");
  char buffer[16];
  // The odd starting value proves that Read sets the count to 0 even when the member was in error
  // from the start.
  uint32_t done = 7;
  member->Read(buffer, sizeof buffer, done);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(member->TakeLastError().Code(), kFileNotSupported);
  // Rewinding does not turn the member into a usable one: it still reports the unsupported method
  // after the error has been taken.
  member->Rewind();
  EXPECT_EQ(member->LastError().Code(), kFileNotSupported);
}

TEST(ZipReader, IterationIdentifiersAndSecondDirectories) {
  DirPtr dir = OpenArchive(Deflated(TheCorpus()));
  ASSERT_NE(dir, nullptr);
  IterPtr it(dir->GetIterator());
  ASSERT_NE(it, nullptr);
  // Taken before the iterator moves on; it must go on naming a.txt after the loop has reached the
  // last entry.
  std::unique_ptr<file_identifier> first(it->GetIdentifier());
  // Starts at 1 because the iterator already stands on an entry. The fifth Next goes past the end,
  // and the break skips the increment, so the count stays at 5.
  int count = 1;
  std::string last;
  for (;; ++count) {
    last = Narrow(it->GetName());
    EXPECT_EQ(it->GetType(), kEntryRegular);
    it->Next();
    if (it->Bad()) break;
  }
  EXPECT_EQ(count, 5);
  EXPECT_EQ(it->LastError().Code(), kFileEndOfFile);
  EXPECT_EQ(Narrow(it->GetName()), last) << "the last entry's name stays";
  std::unique_ptr<file_identifier> last_id(it->GetIdentifier());

  std::unique_ptr<file_identifier> copy(first->Clone());
  EXPECT_EQ(dir->CompareIdentifiers(first.get(), copy.get()), 0);
  EXPECT_EQ(dir->CompareIdentifiers(first.get(), last_id.get()), 1);
  IterPtr again(dir->GetIterator(copy.get()));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Narrow(again->GetName()), "a.txt");
  // The cast selects the overload for identifiers; a bare nullptr would fit more than one. A null
  // identifier is answered with an error, and the code differs by call: not found here, open error
  // from OpenI.
  EXPECT_EQ(dir->GetIterator(static_cast<const file_identifier*>(nullptr)), nullptr);
  EXPECT_EQ(dir->LastError().Code(), kFileNotFound);
  EXPECT_EQ(dir->OpenI(static_cast<const file_identifier*>(nullptr), 0), nullptr);
  EXPECT_EQ(dir->LastError().Code(), kFileOpenError);

  EXPECT_EQ(dir->OpenDir(u"sub"), nullptr);
  EXPECT_EQ(dir->LastError().Code(), kFileNotSupported);
  EXPECT_EQ(dir->GetSelfIterator(), nullptr);
  EXPECT_EQ(dir->LastError().Code(), kFileNotSupported);
  EXPECT_EQ(dir->GetSeparator(), u'\\');
  EXPECT_FALSE(dir->IsCaseSensitive());

  // A second directory on the same archive outlives the first, and a member
  // outlives both.
  std::unique_ptr<i_dir> second(dir->OpenDir(u"."));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(dir->CompareLocation(dir.get()), 0);
  EXPECT_EQ(dir->CompareLocation(second.get()), 2);
  // The iterators go first, then the first directory, then the second one before any data is read.
  // The read at the end succeeds only if the member itself keeps the archive's shared state and
  // its source alive.
  it.reset();
  again.reset();
  dir.reset();
  FilePtr member(second->OpenI(u"b.bin", 0));
  ASSERT_NE(member, nullptr);
  second.reset();
  EXPECT_EQ(ReadMember(*member, 10000), TheCorpus().files[1].second);
}

TEST(ZipReader, TwoThreadsReadTwoMembersOfOneArchive) {
  Corpus& corpus = TheCorpus();
  DirPtr dir = OpenArchive(Deflated(corpus));
  ASSERT_NE(dir, nullptr);
  FilePtr noise(dir->OpenI(u"b.bin", 0));
  FilePtr text(dir->OpenI(u"sub/c.txt", 0));
  // Has to stand before the threads start: a fatal assertion returns from the test, and destroying
  // a std::thread that is still joinable ends the program.
  ASSERT_TRUE(noise && text);
  std::string got_noise, got_text;
  Common::ErrorCode noise_code = 1, text_code = 1;
  // Each thread has its own member, string and code, so what they share is the archive behind the
  // members. The piece sizes differ so that the two do not read in step, and the results are
  // looked at only after both joins.
  std::thread one([&] { got_noise = ReadMember(*noise, 777, &noise_code); });
  std::thread two([&] { got_text = ReadMember(*text, 1001, &text_code); });
  one.join();
  two.join();
  EXPECT_EQ(noise_code, 0u);
  EXPECT_EQ(text_code, 0u);
  EXPECT_TRUE(got_noise == corpus.files[1].second);
  EXPECT_TRUE(got_text == corpus.files[3].second);
}

TEST(ZipReader, SourceReadFailureIsChainedAsTheCause) {
  const std::string path = Deflated(TheCorpus());
  // Failing everything: the archive cannot even be located.
  EXPECT_EQ(OpenArchive(path, 0, UINT64_MAX), nullptr);

  // Failing inside b.bin's data only: the archive opens, b.bin fails with
  // the source's error as the cause, the other members read on.
  const std::string bytes = ReadFile(path);
  // The first "b.bin" is the name in the local header, shortly before the data. 5000 bytes further
  // on is well inside the member's roughly 300,000 bytes, clear of the headers and the central
  // directory that opening needs.
  const size_t data = bytes.find("b.bin");
  ASSERT_NE(data, std::string::npos);
  DirPtr dir = OpenArchive(path, data + 5000, data + 5001);
  ASSERT_NE(dir, nullptr);
  FilePtr member(dir->OpenI(u"b.bin", 0));
  ASSERT_NE(member, nullptr);
  EXPECT_FALSE(member->Bad());
  Common::ErrorCode code = 0;
  std::string got = ReadMember(*member, 65536, &code);
  EXPECT_EQ(code, kFileReadError);
  EXPECT_LT(got.size(), TheCorpus().files[1].second.size());
  // The newest error comes first in the chain, and `next` leads to its cause. The reader's own
  // message must therefore be on top, with the source's below it.
  const Common::ErrorRecord* record = member->LastError().Record();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Text(), u"Error occurred while reading the file.");
  ASSERT_NE(record->next, nullptr);
  EXPECT_EQ(record->next->Text(), u"injected read failure");
  FilePtr other(dir->OpenI(u"a.txt", 0));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(ReadMember(*other, 64), "hello\n");
}

// Damaged end records and central directories: the archive is refused, and
// nothing is read or allocated beyond the file.
TEST(ZipReader, DamagedArchivesAreRefused) {
  const std::string good = ReadFile(Deflated(TheCorpus()));
  // An end record without a comment is 22 bytes long and closes the file; the assertion makes sure
  // of this before the cases below patch fields relative to it.
  const size_t end = good.size() - 22;
  ASSERT_EQ(good.compare(end, 4, "PK\5\6"), 0);
  // The replacement is as long as what it covers, so nothing moves. Callers give the length
  // explicitly, because a literal with NUL bytes would otherwise be cut at the first one.
  auto patched = [&](size_t at, std::string bytes) {
    std::string copy = good;
    copy.replace(at, bytes.size(), bytes);
    return copy;
  };
  // In the end record the disk number is at +4, the entries on this disk at +8, the total at +10,
  // the directory's size at +12 and its offset at +16. The wrapping case has size 0xFFFFFFF0 and
  // offset 0x20, whose sum is 0x10 in 32 bits and would look harmless. The entry case claims 255
  // where five records exist.
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"zero entries", patched(end + 8, std::string("\0\0\0\0", 4))},
      {"entries on this disk differ from the total", patched(end + 8, std::string("\1\0", 2))},
      {"second disk", patched(end + 4, std::string("\1\0", 2))},
      {"directory size and offset wrap around 32 bits",
       patched(end + 12, std::string("\xf0\xff\xff\xff\x20\0\0\0", 8))},
      {"directory larger than the file", patched(end + 12, std::string("\xff\xff\xff\x7f", 4))},
      {"more entries than records", patched(end + 8, std::string("\xff\0\xff\0", 4))},
      {"record lengths past the directory",
       [&] {
         std::string copy = good;
         size_t central = copy.find("PK\1\2");
         // Bytes 30 and 31 of a central record hold the length of its extra field. At 65535 the
         // next record would lie beyond the directory.
         copy[central + 30] = '\xff';
         copy[central + 31] = '\xff';
         return copy;
       }()},
      {"no end record", good.substr(0, end)},
      // One byte more than the longest comment: the record lies below the
      // lowest position the tail search examines.
      {"end record followed by 65536 bytes", good + std::string(65536, 'k')},
      {"tiny file", "PK\5\6"},
      {"empty file", ""},
      {"ELF header with a huge section table",
       [&] {
         std::string elf = ReadFile("/bin/true").substr(0, 64);
         // Sets both the entry size and the entry count to 65535. The table would span 65535 *
         // 65535 bytes, about 4 GB, in a file of 64 bytes.
         elf.replace(58, 4, std::string("\xff\xff\xff\xff", 4));
         return elf + good.substr(0, 0);
       }()},
  };
  TempDir temp;
  for (const Case& c : cases) {
    WriteFile(temp / "damaged.zip", c.data);
    EXPECT_EQ(OpenArchive(temp / "damaged.zip"), nullptr) << c.what;
  }

  // A central record pointing its local header past the end of the file.
  std::string copy = good;
  size_t central = copy.find("PK\1\2");
  // Only the first record's local header offset changes, and the directory itself stays
  // consistent. The archive therefore opens, and the damage shows when that member is opened, as
  // an error carried by the member.
  copy.replace(central + 42, 4, std::string("\xff\xff\xff\x7f", 4));
  WriteFile(temp / "far.zip", copy);
  DirPtr dir = OpenArchive(temp / "far.zip");
  ASSERT_NE(dir, nullptr);
  IterPtr it(dir->GetIterator());
  FilePtr member(dir->OpenI(it.get(), 0));
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->LastError().Code(), kFileCorrupted);
}

// The reason OpenZipFile would give for refusing `path`: the directory is
// loaded by hand, since OpenZipFile itself returns only null.
Common::Error RefusalOf(const std::string& path) {
  auto state = std::make_shared<zip_file_state>();
  // The state owns the source and is shared with the directory, so nothing needs closing here. The
  // error is taken out of `dir` because that object ends with this function.
  state->source.reset(fd_file::Open(path));
  zip_file_impl dir(state);
  if (dir.Load()) return Common::Success();
  return dir.TakeLastError();
}

// ZIP64 archives and central directories that are not made of central
// records: refused at opening, so that nothing half-read is listed.
TEST(ZipReader, Zip64AndForeignCentralRecordsAreRefusedAtOpening) {
  TempDir temp;
  const std::string good = ReadFile(Deflated(TheCorpus()));
  const size_t first_central = good.find("PK\1\2");
  ASSERT_NE(first_central, std::string::npos);
  auto central_signatures_overwritten = [&](bool every) {
    std::string copy = good;
    size_t at = first_central;
    int seen = 0;
    for (; at != std::string::npos; at = copy.find("PK\1\2", at + 4)) {
      // Without `every`, `seen` counts the signatures and only the third is replaced. The new text
      // has the same length, so offsets and sizes stay valid and the missing signature is the sole
      // fault.
      if (every || ++seen == 3) copy.replace(at, 4, "QK\1\2");
    }
    return copy;
  };
  // The makers are functions so that each archive is built only when its turn comes. 70,000
  // entries exceed the 65,535 that the 16-bit count can express, which is what makes zipfile write
  // the ZIP64 records.
  struct Case {
    const char* what;
    std::function<std::string()> make;
  } cases[] = {
      {"Python zipfile, 70,000 stored entries (ZIP64 end records)",
       [&] {
         const std::string out = temp / "many.zip";
         Python("import zipfile\nz=zipfile.ZipFile('" + out + "','w')\n"
                "for i in range(70000): z.writestr('m%d' % i, '')\nz.close()\n");
         return out;
       }},
      {"Info-ZIP zip -fz",
       [&] { return InfoZip(TheCorpus(), temp / "fz.zip", {"-fz"}); }},
      {"third central record without its signature",
       [&] {
         WriteFile(temp / "one.zip", central_signatures_overwritten(false));
         return temp / "one.zip";
       }},
      {"every central record without its signature",
       [&] {
         WriteFile(temp / "all.zip", central_signatures_overwritten(true));
         return temp / "all.zip";
       }},
  };
  for (const Case& c : cases) {
    const std::string path = c.make();
    EXPECT_EQ(OpenArchive(path), nullptr) << c.what;
    Common::Error reason = RefusalOf(path);
    EXPECT_EQ(reason.Code(), kFileCorrupted) << c.what;
    ASSERT_NE(reason.Record(), nullptr) << c.what;
    // The record names the function that raised the error, which shows that loading the directory
    // refused the archive, not a failed read of the source.
    EXPECT_STREQ(reason.Record()->function, "zip_file_impl") << c.what;
    EXPECT_EQ(reason.Record()->Text(), u"The file is corrupted.") << c.what;
  }
  // The untouched archive opens by the same road.
  WriteFile(temp / "good.zip", good);
  EXPECT_FALSE(RefusalOf(temp / "good.zip").Failed());
}

// The costs that must not grow with the archive: a look-up by name compares
// one stored name whatever the member count, and a member is read from the
// source in large pieces whatever size the caller reads in.
TEST(ZipReader, LookUpsAndReadsCostTheSameWhateverTheArchive) {
  TempDir temp;
  const std::string path = temp / "many.zip";
  Python("import zipfile,random\nr=random.Random(5)\n"
         "z=zipfile.ZipFile('" + path + "','w',zipfile.ZIP_DEFLATED)\n"
         "for i in range(3000): z.writestr('dir/Member%d.txt' % i, 'member %d' % i)\n"
         "z.writestr('noise.bin', r.randbytes(3000000))\n"
         "z.writestr('stored.bin', r.randbytes(3000000), zipfile.ZIP_STORED)\nz.close()\n");
  // Opened by hand rather than through OpenArchive, because the raw pointer is needed later to ask
  // the source how many reads it has served. It is used only while `dir` is alive, and the test
  // does not delete it.
  fd_file* source = fd_file::Open(path);
  ASSERT_NE(source, nullptr);
  DirPtr dir(OpenZipFile(source));
  ASSERT_NE(dir, nullptr);
  auto* archive = dynamic_cast<zip_file_impl*>(dir.get());
  ASSERT_NE(archive, nullptr);

  for (int i = 0; i < 3000; ++i) {
    // Odd numbers ask with a backslash and even ones with a slash, both in another letter case
    // than stored, such as "DIR\member1.TXT" for "dir/Member1.txt".
    const std::string name = (i % 2 ? "DIR\\member" : "dir/MEMBER") + std::to_string(i) + ".TXT";
    FilePtr member(dir->OpenI(Widen(name).c_str(), 0));
    ASSERT_NE(member, nullptr) << name;
    ASSERT_EQ(ReadMember(*member, 64), "member " + std::to_string(i)) << name;
  }
  EXPECT_EQ(IterPtr(dir->GetIterator(u"dir/member3000.txt")), nullptr);
  EXPECT_EQ(dir->LastError().Code(), kFileEndOfFile);
  // 3000 successful look-ups cost one comparison each, and the miss for member3000 costs none. The
  // check has to come before the look-ups below, which would add to the counter.
  EXPECT_EQ(archive->NamesCompared(), 3000u);

  for (const char16_t* name : {u"noise.bin", u"stored.bin"}) {
    FilePtr member(dir->OpenI(name, 0));
    ASSERT_NE(member, nullptr);
    IterPtr entry(dir->GetIterator(name));
    const uint64_t compressed = entry->GetAllocatedSize();
    // Taken after the member and the iterator are opened, so that only the reading is measured.
    // For the stored member the limit is 3000000 / 65536 + 2 = 47 reads, whereas passing each
    // 4093-byte request on to the source would take 733.
    const uint64_t before = source->Reads();
    Common::ErrorCode code = 1;
    EXPECT_EQ(ReadMember(*member, 4093, &code).size(), 3000000u);
    EXPECT_EQ(code, 0u);
    EXPECT_LE(source->Reads() - before, compressed / 65536 + 2) << Narrow(name);
  }
}

// Two members that a look-up cannot tell apart: the look-up finds the
// first, unzip and Python's zipfile show the last, so the archive is
// reported for its reader to refuse.
TEST(ZipReader, MembersWhoseNamesFoldAlikeAreReported) {
  TempDir temp;
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::optional<std::u16string> reported;
  } cases[] = {
      {"all names differ", {"a.rpm", "b.rpm", "a.rp"}, std::nullopt},
      {"one name twice", {"a.rpm", "b.rpm", "a.rpm"}, u"a.rpm"},
      {"names that differ in letter case", {"Agent.RPM", "x", "agent.rpm"}, u"agent.rpm"},
      {"a slash and a backslash", {"dir/a", "DIR\\a"}, std::nullopt},
      {"a name no look-up can find, twice", {"back\\slash", "back\\slash"}, std::nullopt},
      {"the first of several pairs", {"p", "q", "Q", "P"}, u"Q"},
  };
  for (const Case& c : cases) {
    const std::string path = temp / "names.zip";
    // zipfile warns when a name is added twice but still writes the entry; the filter only
    // silences the warning.
    std::string script = "import zipfile, warnings\nwarnings.simplefilter('ignore')\n"
                         "z=zipfile.ZipFile('" + path + "','w')\n";
    for (const std::string& name : c.names) {
      std::string quoted;
      // Doubles each backslash, so that the Python literal yields the name exactly as listed in
      // the case.
      for (char ch : name) quoted += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
      script += "z.writestr('" + quoted + "','content of " + quoted + "')\n";
    }
    Python(script + "z.close()\n");
    DirPtr dir = OpenArchive(path);
    ASSERT_NE(dir, nullptr) << c.what;
    EXPECT_EQ(FindDuplicateZipName(*dir), c.reported) << c.what;
  }
}

// A deflated member yields its declared size and no byte more: a stream
// that would go on past it (a small archive that inflates without end) is
// damaged at the read that finds the member finished, as is one that ends
// short.
TEST(ZipReader, DeflatedMemberMustEndAtItsDeclaredSize) {
  TempDir temp;
  constexpr uint32_t kReal = 3000000;
  struct Case {
    const char* what;
    uint32_t declared;  // the size both headers record, with the CRC of as many bytes
    Common::ErrorCode end;
  } cases[] = {
      {"the size it has", kReal, 0},
      {"declared smaller than it inflates", 1000, kFileCorrupted},
      {"declared one byte short", kReal - 1, kFileCorrupted},
      {"declared larger than it inflates", kReal + 10, kFileCorrupted},
  };
  for (const Case& c : cases) {
    const std::string path = temp / "bomb.zip";
    // Both headers are patched alike: CRC at 14 and size at 22 of the local one, at +16 and +24 of
    // the central one. The CRC is computed over the zeros cut or padded to the declared length, so
    // it fits the declaration, and only the point where the stream ends can give the damage away.
    Python("import struct, zipfile, zlib\n"
           "data = bytes(" + std::to_string(kReal) + ")\n"
           "declared = " + std::to_string(c.declared) + "\n"
           "with zipfile.ZipFile('" + path + "', 'w', zipfile.ZIP_DEFLATED) as z: z.writestr('bomb', data)\n"
           "b = bytearray(open('" + path + "', 'rb').read())\n"
           "crc = zlib.crc32(data[:declared].ljust(declared, b'\\0'))\n"
           "struct.pack_into('<I', b, 14, crc); struct.pack_into('<I', b, 22, declared)\n"
           "c = b.find(b'PK\\x01\\x02')\n"
           "struct.pack_into('<I', b, c + 16, crc); struct.pack_into('<I', b, c + 24, declared)\n"
           "open('" + path + "', 'wb').write(b)\n");
    DirPtr dir = OpenArchive(path);
    ASSERT_NE(dir, nullptr) << c.what;
    // Large pieces and small ones, since the end of the member falls at a different place within a
    // read: 3,000,000 bytes take three pieces of 1 MiB, or 733 of 4093 bytes.
    for (uint32_t chunk : {1u << 20, 4093u}) {
      FilePtr member(dir->OpenI(u"bomb", 0));
      ASSERT_NE(member, nullptr) << c.what;
      EXPECT_EQ(member->Size(), c.declared) << c.what;
      Common::ErrorCode code = 1;
      const std::string data = ReadMember(*member, chunk, &code);
      EXPECT_EQ(code, c.end) << c.what << ", read in pieces of " << chunk;
      // Holds for the failing cases too: the error must not come with surplus bytes, so a caller
      // that sized its buffer by Size() receives no more than that.
      EXPECT_LE(data.size(), c.declared) << c.what;
      if (c.end == 0) EXPECT_EQ(data, std::string(kReal, '\0'));
    }
  }
}

// What opening learnt when it found no usable archive: an archive that is
// there but cut short or broken (a download that broke off) is damage; a
// file that shows none is simply no archive.
TEST(ZipReader, RefusedFilesTellDamageFromNoArchive) {
  TempDir temp;
  const std::string zip = ReadFile(Deflated(TheCorpus()));
  const std::string elf = ReadFile(ObjcopyInto("/bin/true", Deflated(TheCorpus()), temp / "carrier"));
  std::string broken_directory = zip;
  // Spoils the signature of the first central record only; the end record stays intact and still
  // points to it.
  broken_directory[broken_directory.find("PK\1\2")] = 'X';
  std::string section_end = elf;
  // The four bytes are overwritten in place, so the section table still describes the section
  // correctly and only its end record is missing.
  section_end.replace(section_end.find("PK\5\6"), 4, "XXXX");
  struct Case {
    const char* what;
    std::string bytes;
    bool damaged;
  } cases[] = {
      {"empty file", "", false},
      {"a text", "just some words\n", false},
      {"an ELF program without archive", ReadFile("/bin/true"), false},
      {"an archive cut short", zip.substr(0, zip.size() / 2), true},
      {"a carrier program cut short", elf.substr(0, elf.size() / 2), true},
      {"a central directory that is no directory", broken_directory, true},
      {"a .zip section without its end record", section_end, true},
  };
  for (const Case& c : cases) {
    WriteFile(temp / "refused", c.bytes);
    // Starts as the opposite of the expected answer, so a flag that OpenZipFile left untouched
    // would fail the check below.
    bool damaged = !c.damaged;
    EXPECT_EQ(DirPtr(OpenZipFile(fd_file::Open(temp / "refused"), &damaged)), nullptr) << c.what;
    EXPECT_EQ(damaged, c.damaged) << c.what;
  }
}

}  // namespace

