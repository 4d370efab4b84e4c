// A full file system under the writer: the old record stays whole.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/linex/run_program.h"
#include "core/xml/xml_tag.h"
#include "linux_install/uninstall_description/uninstall_description.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int RunTool(const std::string& program, std::vector<std::string> arguments) {
  return LinuxEx::RunProgram({.executable = program, .arguments = std::move(arguments)}).exit_status;
}

// Only the size matters. The names repeat after 26 letters, so package 27 is called package-b like
// package 1.
XmlTag Record(int packages) {
  XmlTag root("install-transaction");
  for (int i = 0; i < packages; ++i) {
    auto* package = new XmlTag("package");
    package->setString("name", u"package-" + std::u16string(1, u'a' + i % 26));
    root.AddChild(package);
  }
  return root;
}

TEST(UninstallDescriptionSandbox, FullFileSystemKeepsTheOldRecord) {
  // mkdtemp replaces the six X in this buffer, so `dir` holds the real path afterwards.
  std::string dir = "/tmp/uninstall_full_XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  // A file system of 64 KiB can be filled quickly without touching the real disk.
  ASSERT_EQ(RunTool("mount", {"-t", "tmpfs", "-o", "size=64k", "corvane-full", dir}), 0);
  std::u16string wide(dir.begin(), dir.end());
  ASSERT_FALSE(WriteUninstallTree(wide, Record(2)).Failed());
  const std::string old = ReadFile(dir + "/uninstall.xml");
  // Fill what is left.
  RunTool("dd", {"if=/dev/zero", "of=" + dir + "/filler", "bs=4096"});
  // Writing directly and merging first must both fail without touching the old record.
  EXPECT_TRUE(WriteUninstallTree(wide, Record(2000)).Failed());
  EXPECT_TRUE(UpdateUninstallTree(wide, Record(2000)).Failed());
  EXPECT_EQ(ReadFile(dir + "/uninstall.xml"), old);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // A directory is listed in no particular order.
  std::sort(names.begin(), names.end());
  // A failed write must also clear away its temporary file.
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "uninstall.xml"}));
  // A mounted directory cannot be removed, so the unmount comes first.
  EXPECT_EQ(RunTool("umount", {dir}), 0);
  fs::remove(dir);
}

}  // namespace
