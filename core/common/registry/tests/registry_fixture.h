// A registry tree over a private root directory: "/etc/Corvane" of the tree
// is <root>/etc/Corvane, so the tests need no sandbox.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/common/registry/linux/reg_linux.h"
#include "core/include/common/registry/registry.h"

namespace RegistryTest {

struct KeyDeleter {
  void operator()(Common::RegKey* key) const { delete key; }
};
struct ValueDeleter {
  void operator()(Common::RegValue* value) const { delete value; }
};
using Key = std::unique_ptr<Common::RegKey, KeyDeleter>;
using Value = std::unique_ptr<Common::RegValue, ValueDeleter>;

class RegistryRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/registry_test.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    (void)Common::TakeRegistrySaveError();
  }
  void TearDown() override {
    // No test leaves a failed save behind unnoticed.
    EXPECT_FALSE(Common::TakeRegistrySaveError().Failed());
    std::filesystem::remove_all(root_);
  }

  // A fresh tree: its HKEY_CURRENT_USER lives in <root>/home/u/.Corvane.
  Key Open(uint32_t handle, Common::ErrorCode expect = 0) {
    Common::RegKey* key = nullptr;
    Common::Error error = Common::Registry::DoCreateRegistry(
        &key, handle, root_, Common::Registry::StandardTreeWithUser(u"/home/u/.Corvane"));
    EXPECT_EQ(error.Code(), expect);
    return Key(key);
  }
  Key Sub(Common::RegKey* parent, const char16_t* path, bool create) {
    Common::RegKey* key = nullptr;
    Common::Error error = create ? parent->CreateSubkey(path, &key) : parent->OpenSubkey(path, &key);
    EXPECT_FALSE(error.Failed()) << "code " << std::hex << error.Code();
    return Key(key);
  }
  // HKEY_LOCAL_MACHINE\Software\Corvane\<path>, created when missing.
  Key Corvane(const char16_t* path, bool create = true) {
    Key hklm = Open(Common::kHkeyLocalMachine);
    Key mount = Sub(hklm.get(), u"Software\\Corvane", false);
    return Sub(mount.get(), path, create);
  }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  std::string ReadFile(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void WriteFile(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
    std::ofstream(Path(relative), std::ios::binary | std::ios::trunc) << bytes;
  }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(Path(relative)); }

  std::string root_;
};

// A registry file as the system writes it, from the lines between the
// declaration and the end.
inline std::string RegistryFile(std::initializer_list<std::string> lines) {
  std::string out = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

}  // namespace RegistryTest
