/*
 * Checks how uninstall.xml is read, written, merged and updated by comparing trees as lists of
 * short word strings. Item and Tree build XML from such strings and Words turns a tree back into
 * them, so expected and actual contents, order included, compare as plain text. The fixture gives
 * each test its own directory, and ReadBack goes through the real reader. Merge and MoveXmlChild
 * work on trees in memory, the others on the disk, one of them with a separate writer process that
 * is killed at random moments.
 */
#include "linux_install/uninstall_description/uninstall_description.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/error/error.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

// Converts unit by unit, which is right for ASCII only; so does Narrow. The names and paths in
// these tests keep to that.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Puts the text into slot 0, where ChildText looks for it.
XmlTag* TextChild(const std::string& name, const std::string& text) {
  auto* child = new XmlTag(name);
  child->Text[0] = Wide(text);
  return child;
}

// Items in words: "package NAME VERSION [DEPENDENCY...]", "reg ROOT KEY
// NAME", "file DIR NAME".
XmlTag* Item(const std::string& words) {
  // The first three words are read for any kind; what else is read depends on the kind.
  std::istringstream in(words);
  std::string kind, a, b, c;
  in >> kind >> a >> b;
  if (kind == "package") {
    auto* package = new XmlTag("package");
    package->setString("name", Wide(a));
    package->setString("version", Wide(b));
    package->setString("release", u"1");
    // Any words left are dependencies: "package A 1 B C" gets two dependency children, B and C.
    while (in >> c) {
      auto* dependency = new XmlTag("dependency");
      dependency->setString("name", Wide(c));
      package->AddChild(dependency);
    }
    return package;
  }
  if (kind == "reg") {
    in >> c;
    auto* value = new XmlTag("reg-value");
    value->AddChild(TextChild("root", a));
    value->AddChild(TextChild("key", b));
    value->AddChild(TextChild("name", c));
    // Value, overwrite flag and type are the same for every entry. Words leaves them out, so a
    // comparison does not cover them.
    value->AddChild(TextChild("value", "1"));
    value->AddChild(TextChild("overwrite", "1"));
    value->AddChild(TextChild("type", "number"));
    return value;
  }
  // Any kind other than package and reg ends up here, so an item such as "note" has to be built by
  // the caller.
  auto* file = new XmlTag("custom-file");
  file->setString("dir", Wide(a));
  file->setString("name", Wide(b));
  return file;
}

std::unique_ptr<XmlTag> Tree(const std::vector<std::string>& items) {
  auto root = std::make_unique<XmlTag>("install-transaction");
  for (const std::string& item : items) root->AddChild(Item(item));
  return root;
}

// A missing child reads as empty text, so a malformed entry shows up as a failed comparison
// instead of a crash.
std::string ChildText(const XmlTag& element, const std::string& name) {
  const XmlTag* child = element.FindChild(name);
  return child == nullptr ? "" : Narrow(child->Text[0]);
}

// The items of a tree in the words of Item.
std::vector<std::string> Words(const XmlTag& root) {
  std::vector<std::string> items;
  for (const XmlTag* item : root.Children) {
    if (item->Name == "package") {
      std::string words = std::string("package ").append(item->getAnsiString("name", "")).append(" ").append(
          item->getAnsiString("version", ""));
      // Every child of a package is taken for a dependency and listed in order. The release is not
      // shown.
      for (const XmlTag* dependency : item->Children) words.append(" ").append(dependency->getAnsiString("name", ""));
      items.push_back(words);
    } else if (item->Name == "reg-value") {
      items.push_back("reg " + ChildText(*item, "root") + " " + ChildText(*item, "key") + " " +
                      ChildText(*item, "name"));
    } else if (item->Name == "custom-file") {
      items.push_back("file " + item->getAnsiString("dir", "") + " " + item->getAnsiString("name", ""));
    } else {
      // Other kinds are reduced to their element name, enough to see that they are kept and where.
      items.push_back(item->Name);
    }
  }
  return items;
}

class UninstallDescriptionTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "uninstall_xml_XXXXXX";
    // mkdtemp rewrites the X part of dir_, so file_ can be composed only afterwards.
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
    file_ = dir_ + "/uninstall.xml";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> ReadBack() {
    std::unique_ptr<XmlTag> root;
    Common::Error failed = ReadUninstallTree(Wide(dir_), root);
    EXPECT_FALSE(failed.Failed()) << Narrow(failed.GetText());
    // The marker tells a missing file from a record without items, for which Words returns an
    // empty list.
    return root ? Words(*root) : std::vector<std::string>{"(no file)"};
  }

  std::string dir_;
  std::string file_;
};

// With no record on disk, updating writes the description as it is, in the same order. The tight
// umask is the point of the mode check: a plain creation with 0644 under 077 would end up as 0600.
TEST_F(UninstallDescriptionTest, NewFile) {
  ::umask(077);  // the mode does not follow the umask
  std::unique_ptr<XmlTag> description =
      Tree({"package QuillstreamAgent 12.5.12420 voltrap26_modules dkms", "package voltrap26_modules 12.5.12420",
            "reg LOCAL_MACHINE Software\\Corvane\\Agent DataDir",
            "file /usr/lib/Corvane/QuillstreamAgent/uninstall uninstall-bin",
            "file /usr/lib/Corvane/QuillstreamAgent/uninstall uninstall",
            "file /usr/lib/Corvane/QuillstreamAgent/uninstall uninstall.xml"});
  ASSERT_FALSE(UpdateUninstallTree(Wide(dir_), *description).Failed());
  ::umask(022);
  std::string bytes = ReadFile(file_);
  // The UTF-8 byte order mark.
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_THAT(bytes, HasSubstr("\n\t<package"));  // indented
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // A second, independent parser has to accept the file, not just the reader that belongs to the
  // writer.
  LinuxEx::RunProgramResult lint =
      LinuxEx::RunProgram({.executable = "xmllint", .arguments = {"--noout", file_}, .capture_error = true});
  EXPECT_EQ(lint.exit_status, 0) << lint.error_output;
  EXPECT_THAT(ReadBack(), ElementsAreArray(Words(*description)));
  // Nothing else is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Packages are matched by name, registry values by root, key and name together, custom files by
// directory and name together. Unmatched packages go in front, unmatched values and files to the
// end.
TEST_F(UninstallDescriptionTest, Merge) {
  struct Case {
    const char* name;
    // `merged` is what `record` must look like after `description` went into it. In the second
    // case C goes in front of A, then D in front of C, which gives D, C, A. In the first, the
    // equal version keeps the recorded A with its dependency B, which the description lacks.
    std::vector<std::string> record, description, merged;
  } cases[] = {
      {"a reinstall of the same versions keeps the record",
       {"package A 1 B", "package B 1", "reg LOCAL_MACHINE K N", "file /d uninstall"},
       {"package A 1", "package B 1", "reg LOCAL_MACHINE K N", "file /d uninstall"},
       {"package A 1 B", "package B 1", "reg LOCAL_MACHINE K N", "file /d uninstall"}},
      {"new packages go in front, the last of them first",
       {"package A 1", "file /d uninstall"},
       {"package C 1", "package A 1", "package D 1"},
       {"package D 1", "package C 1", "package A 1", "file /d uninstall"}},
      {"a changed version is replaced where it stands",
       {"package A 1", "package B 1", "package C 1"},
       {"package B 2 C"},
       {"package A 1", "package B 2 C", "package C 1"}},
      {"a custom file named like a package is no package record",
       {"file /d A", "package A 1"},
       {"package A 2"},
       {"file /d A", "package A 2"}},
      {"new registry values and custom files are appended, known ones kept once",
       {"package A 1", "reg LOCAL_MACHINE K N", "file /d uninstall"},
       {"package A 1", "reg LOCAL_MACHINE K N", "reg LOCAL_MACHINE K Other", "reg CURRENT_USER K N",
        "file /d uninstall", "file /d uninstall-bin", "file /e uninstall"},
       {"package A 1", "reg LOCAL_MACHINE K N", "file /d uninstall", "reg LOCAL_MACHINE K Other",
        "reg CURRENT_USER K N", "file /d uninstall-bin", "file /e uninstall"}},
      {"other item kinds in the record stay",
       {"package A 1", "note"},
       {"package B 1"},
       {"package B 1", "package A 1", "note"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<XmlTag> record = Tree({});
    // Item would turn "note" into a custom file, so that element is made directly.
    for (const std::string& item : c.record)
      record->AddChild(item == "note" ? new XmlTag("note") : Item(item));
    // The description is a temporary destroyed at the end of this statement, so the record must
    // not point into it when Words reads it.
    MergeIntoUninstallTree(*record, *Tree(c.description));
    EXPECT_THAT(Words(*record), ElementsAreArray(c.merged));
  }
}

TEST_F(UninstallDescriptionTest, UpdateMergesIntoTheFileOnDisk) {
  ASSERT_FALSE(WriteUninstallTree(Wide(dir_), *Tree({"package A 1", "file /d uninstall"})).Failed());
  // One of each outcome: A is replaced where it stands, B is new and goes in front, and the file x
  // is appended after the known one.
  ASSERT_FALSE(UpdateUninstallTree(Wide(dir_), *Tree({"package A 2", "package B 1", "file /d x"})).Failed());
  EXPECT_THAT(ReadBack(), ElementsAre("package B 1", "package A 2", "file /d uninstall", "file /d x"));
}

TEST_F(UninstallDescriptionTest, UnreadableRecordsStayAsTheyAre) {
  const std::string broken = "\xEF\xBB\xBF<install-transaction>\n\t<package name=\"A\" version=\"1\">\n\t<oops\n";
  std::ofstream(file_, std::ios::binary) << broken;
  // The update has to read before it writes. Treating the broken record as empty would lose all
  // that it lists.
  Common::Error failed = UpdateUninstallTree(Wide(dir_), *Tree({"package B 1"}));
  ASSERT_TRUE(failed.Failed());
  EXPECT_THAT(Narrow(failed.Record()->Text()),
              testing::MatchesRegex("Cannot read uninstall.xml: error in line 4, column [0-9]+"));
  EXPECT_EQ(ReadFile(file_), broken);

  // The uninstall run's own reading turns it into an internal error.
  try {
    LoadOwnUninstallTree(Wide(dir_));
    ADD_FAILURE() << "no error";
  } catch (const InternalError& error) {
    EXPECT_THAT(error.Description(), testing::MatchesRegex(
                                         ".*: Cannot read uninstall.xml: error in line 4, column [0-9]+"));
  }

  // A record that is there but cannot be opened is not taken for a missing
  // one, which would be replaced by the new description alone.
  fs::remove(file_);
  // A directory in the file's place cannot be read as a file, even by root, whom permission bits
  // would not stop.
  ASSERT_EQ(::mkdir(file_.c_str(), 0755), 0);
  EXPECT_TRUE(UpdateUninstallTree(Wide(dir_), *Tree({"package B 1"})).Failed());
  EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(UninstallDescriptionTest, MissingFileReadsAsNone) {
  std::unique_ptr<XmlTag> root;
  EXPECT_FALSE(ReadUninstallTree(Wide(dir_), root).Failed());
  // A missing file is no error: success with a null tree, which callers have to tell from a
  // failure.
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(LoadOwnUninstallTree(Wide(dir_)), nullptr);
  EXPECT_EQ(OpenUninstallXmlIn(Wide(dir_)), nullptr);
  // A write into a directory that does not exist fails and makes nothing.
  EXPECT_TRUE(WriteUninstallTree(Wide(dir_ + "/gone"), *Tree({"package A 1"})).Failed());
  // Unlike the script writer, this one does not create the directory.
  EXPECT_FALSE(fs::exists(dir_ + "/gone"));
}

// A writer killed at any moment leaves a whole record: the one before or
// the one it was writing.
TEST_F(UninstallDescriptionTest, KilledWriterLeavesAParsableFile) {
  // Gives the directory a valid record before the first kill. Its single package is the count of 1
  // accepted at the end.
  ASSERT_FALSE(WriteUninstallTree(Wide(dir_), *Tree({"package first 1"})).Failed());
  // Seeded afresh, so every run of the test tries other moments.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 60000);
  // The rounds share one directory, so each starts from whatever the previous kill left there.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::string probe = UNINSTALL_WRITER_PROBE;
    // argv needs writable strings, hence data() on std::string objects that outlive the spawn.
    char* argv[] = {probe.data(), dir_.data(), nullptr};
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The probe's standard output becomes the pipe, and its copy of the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Once it writes, a moment somewhere in the next few records.
    char ready[8];
    // Blocks until the probe reports that it writes. The parent has closed its own write end, so a
    // probe that dies early ends the read with 0 instead of leaving it waiting.
    EXPECT_EQ(::read(out[0], ready, sizeof ready), 8);
    ::close(out[0]);
    ::usleep(delay_us(random));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Reaps the probe first, so that no writer is running any more when the record is read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::unique_ptr<XmlTag> root;
    Common::Error failed = ReadUninstallTree(Wide(dir_), root);
    ASSERT_FALSE(failed.Failed()) << Narrow(failed.GetText());
    ASSERT_NE(root, nullptr);
    // The counts of complete records: 1 from the write above, 2 or 2000 from the probe. Any other
    // number would mean a partly written tree.
    EXPECT_THAT(root->Children.size(), testing::AnyOf(1u, 2u, 2000u));
  }
}

TEST_F(UninstallDescriptionTest, MoveXmlChild) {
  std::unique_ptr<XmlTag> source = Tree({"package A 1", "package B 1", "file /d x"});
  std::unique_ptr<XmlTag> target = Tree({"package C 1"});
  // Takes package B out of the middle of the source. It has to leave that tree, join the end of
  // the other and get its new parent, so that it belongs to one tree only.
  MoveXmlChild(*target, *source, source->Children[1]);
  EXPECT_THAT(Words(*source), ElementsAre("package A 1", "file /d x"));
  EXPECT_THAT(Words(*target), ElementsAre("package C 1", "package B 1"));
  EXPECT_EQ(target->Children[1]->Parent, target.get());
}

}  // namespace
