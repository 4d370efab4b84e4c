/*
 * Exercises the custom-file classes in two ways: the XML form and the plain file are called
 * directly in the test process, while resource copies and program copies run in a probe started as
 * a child, whose printed outcome is compared. Each fixture test gets a fresh temporary directory
 * with a copy of the probe and an archive beside it. The checks then look at what is on disk:
 * names, contents and permission bits.
 */
#include "linux_install/custom_files/custom_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text
// fails.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each byte becomes one UTF-16 unit without decoding, so only ASCII text comes out right.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Sorted because directory iteration has no fixed order. The iterator throws when the directory
// does not exist, so an IsEmpty check also proves that the directory was made.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Looks at a link itself, not at its target: a link left in place would show its own bits, not
// 0644. Returns 0 when there is no such entry.
unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class CustomFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X in place, so dir_ holds the real name afterwards.
    dir_ = testing::TempDir() + "custom_files_XXXXXX";
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
    // The probe with the fixture archive beside it, which it reads in place
    // of its own.
    ASSERT_EQ(::mkdir((dir_ + "/bin").c_str(), 0700), 0);
    fs::copy_file(CUSTOM_FILE_PROBE, dir_ + "/bin/custom_file_probe");
    fs::copy_file(RESOURCE_FIXTURE, dir_ + "/bin/custom_file_probe.dat");
    ::chmod((dir_ + "/bin/custom_file_probe.dat").c_str(), 0644);
    // Only the path is set here; the directory does not exist until an install or a test makes it.
    target_ = dir_ + "/usr/lib/Corvane/QuillstreamAgent/uninstall";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The two streams are captured apart: the probe logs to standard error, so its output is the
  // outcome line alone and can be compared exactly.
  LinuxEx::RunProgramResult Probe(const std::string& program, std::vector<std::string> arguments) {
    return LinuxEx::RunProgram({.executable = program,
                                .arguments = std::move(arguments),
                                .capture_output = true,
                                .capture_error = true});
  }
  // A target of "-" reaches the class as an empty name, and the file then keeps its member name.
  LinuxEx::RunProgramResult Resource(const std::string& member, const std::string& target) {
    return Probe(dir_ + "/bin/custom_file_probe", {"resource", target_, member, target});
  }

  std::string dir_;
  std::string target_;
};

TEST_F(CustomFileTest, XmlForm) {
  XmlTag element("custom-file");
  element.setString("dir", u"/usr/lib/Corvane/QuillstreamAgent/uninstall");
  element.setString("name", u"uninstall");
  element.setString("mode", u"0755");  // not read
  std::unique_ptr<CustomFile> file = CustomFile::FromXml(element);
  EXPECT_EQ(file->GetDir(), u"/usr/lib/Corvane/QuillstreamAgent/uninstall");
  EXPECT_EQ(file->GetName(), u"uninstall");
  std::unique_ptr<XmlTag> written = file->ToXml();
  EXPECT_EQ(written->Name, "custom-file");
  // Three attributes went in and two come out: mode is dropped.
  EXPECT_EQ(written->Attributes.size(), 2u);
  EXPECT_EQ(written->getString("dir", u"-"), u"/usr/lib/Corvane/QuillstreamAgent/uninstall");

  std::unique_ptr<CustomFile> bare = CustomFile::FromXml(XmlTag("custom-file"));
  EXPECT_EQ(bare->GetDir(), u"");
  EXPECT_EQ(bare->GetName(), u"");

  // A resource copy is recorded under the name it has on disk.
  struct Case {
    // An empty target records the member name, libnewt.so; otherwise the target is recorded, here
    // libnewt.so.0.52.
    const char16_t* target;
    const char16_t* recorded;
  } cases[] = {{u"", u"libnewt.so"}, {u"libnewt.so.0.52", u"libnewt.so.0.52"}};
  for (const Case& c : cases) {
    CustomFileResource resource(u"/d", u"libnewt.so", c.target);
    EXPECT_EQ(resource.ToXml()->getString("name", u"-"), c.recorded);
  }
}

TEST_F(CustomFileTest, PlainFileMakesItsDirectoryAndRemovesItsFile) {
  CustomFile file(Wide(target_), u"uninstall.xml");
  file.Install();
  EXPECT_TRUE(fs::is_directory(target_));
  EXPECT_THAT(Entries(target_), IsEmpty());
  // The temporary stream closes at the end of the statement, so the file is complete before
  // Uninstall runs.
  std::ofstream(target_ + "/uninstall.xml") << "<x/>";
  std::ofstream(target_ + "/other") << "kept";
  file.Uninstall();
  // Only the named file goes; the directory and its other entries stay.
  EXPECT_THAT(Entries(target_), ElementsAre("other"));
  // Removing again, or from a directory that is gone, is no error.
  file.Uninstall();
  CustomFile(Wide(dir_ + "/gone"), u"x").Uninstall();
}

TEST_F(CustomFileTest, ResourceFiles) {
  // An existing target is replaced, a link there is not followed.
  fs::create_directories(target_);
  // Writing through the link would turn this text into "hello\n", which the last check of the test
  // would catch.
  std::ofstream(dir_ + "/elsewhere") << "untouched";
  fs::create_symlink(dir_ + "/elsewhere", target_ + "/renamed.txt");

  LinuxEx::RunProgramResult plain = Resource("notes.txt", "-");
  EXPECT_EQ(plain.output, "installed\n") << plain.error_output;
  LinuxEx::RunProgramResult renamed = Resource("notes.txt", "renamed.txt");
  EXPECT_EQ(renamed.output, "installed\n") << renamed.error_output;
  EXPECT_THAT(Entries(target_), ElementsAre("notes.txt", "renamed.txt"));
  EXPECT_EQ(ReadFile(target_ + "/notes.txt"), "hello\n");
  EXPECT_EQ(ReadFile(target_ + "/renamed.txt"), "hello\n");
  EXPECT_EQ(Mode(target_ + "/notes.txt"), 0644u);
  EXPECT_EQ(Mode(target_ + "/renamed.txt"), 0644u);
  EXPECT_EQ(ReadFile(dir_ + "/elsewhere"), "untouched");
}

TEST_F(CustomFileTest, ResourceFailuresLeaveNoFile) {
  struct Case {
    const char* member;
    const char* description;
  } cases[] = {
      {"no-such-member", "Data file no-such-member not found"},
      // Damaged in its second half: the first blocks read, then the check fails.
      {"broken.bin", "Cannot read data file broken.bin"},
  };
  // Both cases share target_: the first run creates it, the second finds it there and empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    LinuxEx::RunProgramResult r = Resource(c.member, "-");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output, std::string("FileError: ") + c.description + "\n");
    // The directory is made first; nothing is written into it.
    EXPECT_THAT(Entries(target_), IsEmpty());
  }
}

TEST_F(CustomFileTest, InstallerCopyLeavesOutExcludedSectionsAndStillReadsItsArchive) {
  LinuxEx::RunProgramResult r =
      Probe(dir_ + "/bin/custom_file_probe", {"exec", target_, "uninstall-bin", CUSTOM_FILE_PROBE});
  ASSERT_EQ(r.output, "installed\n") << r.error_output;
  std::string copy = target_ + "/uninstall-bin";
  EXPECT_EQ(Mode(copy), 0755u);
  LinuxEx::RunProgramResult original = Probe("readelf", {"-S", "-W", CUSTOM_FILE_PROBE});
  LinuxEx::RunProgramResult copied = Probe("readelf", {"-S", "-W", copy});
  // Without this check the next one would pass for a probe that never had the section. The spaces
  // around the name keep longer section names from matching.
  ASSERT_THAT(original.output, HasSubstr(" .drop "));
  EXPECT_THAT(copied.output, testing::Not(HasSubstr(" .drop ")));
  EXPECT_THAT(copied.output, HasSubstr(" .zip "));
  // No archive beside the copy: it reads the one in its own section.
  LinuxEx::RunProgramResult member = Probe(copy, {"member", "install.xml"});
  // Running the copy also shows that it still loads as a program without the section.
  EXPECT_EQ(member.exit_status, 0) << member.error_output;
  EXPECT_EQ(member.output, ReadFile(INSTALL_XML));
}

TEST_F(CustomFileTest, InstallerCopyOfNoElfFile) {
  std::ofstream(dir_ + "/script") << "#!/bin/sh\n";
  LinuxEx::RunProgramResult r =
      Probe(dir_ + "/bin/custom_file_probe", {"exec", target_, "uninstall-bin", dir_ + "/script"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.output, "FileError: Cannot read the installer program " + dir_ + "/script: not an ELF file\n");
  // The directory was made, but the refused program left no partial copy in it.
  EXPECT_THAT(Entries(target_), IsEmpty());
}

}  // namespace
