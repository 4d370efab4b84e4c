// The package container as the installer sees it: the reader finds the
// archive through the ELF32 ".zip" section and agrees with unzip on every
// entry and every byte.
#include <gtest/gtest.h>

#include "core/file/tests/zip_test_support.h"

using namespace zip_test;

namespace {

const std::string kVault = CORVANE_BINARY_DIR "/rpmvault/rpmvault";

TEST(ZipRpmvault, ListsTheSameEntriesAsUnzipAndExtractsTheSameBytes) {
  DirPtr dir = OpenArchive(kVault);
  ASSERT_NE(dir, nullptr);

  // unzip warns (status 1) about the program in front of the archive.
  Outcome listing = RunTool({"unzip", "-Z1", kVault});
  ASSERT_LE(listing.status, 1);
  std::vector<std::string> expected;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) expected.push_back(line);
  ASSERT_EQ(expected.size(), 85u);

  std::vector<std::pair<std::string, std::string>> members = ReadAllMembers(*dir);
  std::vector<std::string> names;
  for (const auto& member : members) names.push_back(member.first);
  EXPECT_EQ(names, expected);

  for (const auto& [name, data] : members) {
    if (name.back() == '/') {
      EXPECT_EQ(data, "") << name;
      continue;
    }
    Outcome tool = RunTool({"unzip", "-p", kVault, name});
    EXPECT_LE(tool.status, 1) << name;
    EXPECT_TRUE(tool.out == data) << name << ": " << data.size() << " bytes, unzip gave "
                                  << tool.out.size();
  }
}

TEST(ZipRpmvault, EmptyStoredCatalogueReadsAsEmpty) {
  DirPtr dir = OpenArchive(kVault);
  ASSERT_NE(dir, nullptr);
  IterPtr it(dir->GetIterator(u"RPMVAULT_AGENTVARRO.MSG"));
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->GetSize(), 0u);
  FilePtr member(dir->OpenI(it.get(), 0));
  ASSERT_NE(member, nullptr);
  Common::ErrorCode code = 1;
  EXPECT_EQ(ReadMember(*member, 16, &code), "");
  EXPECT_EQ(code, 0u);
  // Members found through a language directory with a backslash.
  FilePtr table(dir->OpenI(u"pt_BR\\resource.xml", 0));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(ReadMember(*table, 4096).size(), 575u);
}

}  // namespace
