// ICU's data served from the program's own archive. This program carries a
// small archive made by zip (see CMakeLists.txt) in place of the installer's.
#include <gtest/gtest.h>
#include <unicode/utypes.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/common/resource/resource.h"
#include "processor/icu_data/icu_data_file.h"

namespace {

using Processor::IcuDataMemory;

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(ICU_FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Mapped(const IcuDataMemory& record) {
  return std::string(static_cast<const char*>(record.header), record.length);
}

TEST(IcuData, MapsThePackageAndItsItemsFromTheArchive) {
  ASSERT_NE(Common::GetResourceRoot(), nullptr);
  struct Case {
    std::string path;
    std::string member;
  } cases[] = {
      {"./" U_ICUDATA_NAME ".dat", U_ICUDATA_NAME ".dat"},
      {"./" U_ICUDATA_NAME "/coll/root.res", "coll_root.res"},
      {"./" U_ICUDATA_NAME "/item24.res", "item24.res"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    IcuDataMemory record;
    ASSERT_TRUE(Processor::MapIcuDataFile(&record, c.path.c_str()));
    EXPECT_EQ(record.map_address, record.header);
    EXPECT_EQ(record.map_handle, record.header);
    EXPECT_EQ(Mapped(record), Fixture(c.member));
    Processor::UnmapIcuDataFile(&record);
    EXPECT_EQ(record.map_handle, nullptr);
    EXPECT_EQ(record.map_address, nullptr);
    EXPECT_EQ(record.header, nullptr);
    EXPECT_EQ(record.length, 0u);
    // A second unmapping finds nothing to release.
    Processor::UnmapIcuDataFile(&record);
  }
}

TEST(IcuData, RefusesOtherPathsAndMembersTooSmallForAHeader) {
  const char* refused[] = {
      nullptr,
      "/usr/share/icu/" U_ICUDATA_NAME ".dat",      // a file-system path
      "./icudt38l.dat",                             // another version's package, though the archive has it
      "./icudt38l/coll/root.res",
      "./" U_ICUDATA_NAME "/item23.res",            // 23 bytes: no room for a header
      "./" U_ICUDATA_NAME "/missing.res",
      "./" U_ICUDATA_NAME "/",
      U_ICUDATA_NAME ".dat",
  };
  ASSERT_EQ(Fixture("item23.res").size(), 23u);
  for (const char* path : refused) {
    SCOPED_TRACE(path != nullptr ? path : "(no path)");
    IcuDataMemory record;
    EXPECT_FALSE(Processor::MapIcuDataFile(&record, path));
    EXPECT_EQ(record.map_handle, nullptr);
    EXPECT_EQ(record.length, 0u);
  }
  EXPECT_FALSE(Processor::MapIcuDataFile(nullptr, "./" U_ICUDATA_NAME ".dat"));
  Processor::UnmapIcuDataFile(nullptr);
}

}  // namespace
