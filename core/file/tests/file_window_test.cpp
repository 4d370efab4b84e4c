// The view of part of a file: what a reader given the view can and cannot
// see, with archives placed inside and outside the range.
#include <gtest/gtest.h>

#include <memory>

#include "core/file/file_window.h"
#include "core/file/tests/zip_test_support.h"

using namespace zip_test;

namespace {

std::string MakeArchive(const TempDir& temp, const std::string& name, const std::string& content) {
  const std::string path = temp / (name + ".zip");
  Outcome made = RunTool({"python3", "-c",
                          "import sys, zipfile\n"
                          "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                          "    z.writestr(sys.argv[2], sys.argv[3])\n",
                          path, name, content});
  EXPECT_EQ(made.status, 0);
  return ReadFile(path);
}

std::unique_ptr<ri_file> Window(const std::string& path, uint64_t begin, uint64_t end,
                                uint64_t fail_from = UINT64_MAX) {
  return std::unique_ptr<ri_file>(OpenFileWindow(fd_file::Open(path, fail_from), begin, end));
}

TEST(FileWindow, ShowsOnlyItsRangeAtTheFilesOwnPositions) {
  TempDir temp;
  WriteFile(temp / "file", "0123456789");
  std::unique_ptr<ri_file> window = Window(temp / "file", 3, 7);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Size(), 7u);
  char bytes[16] = {};
  uint32_t done = 0;
  window->Seek(1);
  window->Read(bytes, sizeof bytes, done);
  EXPECT_EQ(std::string(bytes, done), std::string("\0\0" "3456", 6)) << "zeros before the range, nothing after";
  window->Read(bytes, sizeof bytes, done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(window->Bad());
  EXPECT_EQ(window->SeekEnd(-2), 5u);
  window->Read(bytes, 1, done);
  EXPECT_EQ(std::string(bytes, done), "5");

  // The file's own failures are the view's.
  std::unique_ptr<ri_file> failing = Window(temp / "file", 3, 7, 4);
  failing->Seek(3);
  failing->Read(bytes, 4, done);
  EXPECT_TRUE(failing->Bad());
  EXPECT_EQ(failing->LastError().Code(), kFileReadError);
}

// A file of two archives one after the other, as a shell-wrapped bundle
// with an archive appended to it would be.
TEST(FileWindow, AnArchiveIsFoundOnlyInsideTheRange) {
  TempDir temp;
  const std::string first = MakeArchive(temp, "first", "the first archive");
  const std::string second = MakeArchive(temp, "second", "the second archive");
  const std::string header(4096, '#');
  WriteFile(temp / "bundle", header + first + second);
  const uint64_t first_begin = header.size(), first_end = first_begin + first.size();

  // The whole file: the archive at its end.
  DirPtr whole(OpenZipFile(fd_file::Open(temp / "bundle")));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(ReadAllMembers(*whole), (std::vector<std::pair<std::string, std::string>>{{"second", "the second archive"}}));

  // The first archive's range: the first, though the second follows.
  DirPtr inside(OpenZipFile(Window(temp / "bundle", first_begin, first_end).release()));
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(ReadAllMembers(*inside), (std::vector<std::pair<std::string, std::string>>{{"first", "the first archive"}}));

  // The second archive's range without its first bytes: its end record is
  // there, its member is not.
  const uint64_t second_begin = first_end;
  DirPtr cut(OpenZipFile(Window(temp / "bundle", second_begin + 10, second_begin + second.size()).release()));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(ReadAllMembers(*cut), (std::vector<std::pair<std::string, std::string>>{{"second", "<error 262157>"}}));

  // A range that holds no end record: no archive, though one lies before it.
  bool damaged = true;
  EXPECT_EQ(DirPtr(OpenZipFile(Window(temp / "bundle", first_end, first_end + 30).release(), &damaged)), nullptr);
  EXPECT_FALSE(damaged);
}

}  // namespace
