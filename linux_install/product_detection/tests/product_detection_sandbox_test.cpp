// Detection of the installed product through its uninstall program (the
// stand-in in the product's uninstall directory), inside the sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "linux_install/product_detection/product_detection.h"
#include "tests/standins/standins.h"

namespace {

namespace fs = std::filesystem;

const std::string kUninstallDir = "/usr/lib/Corvane/Quillstream/uninstall";
const std::string kProgram = kUninstallDir + "/uninstall";

// Both features sit directly under the root, where detection looks for them; their order does not
// matter.
const char kStandaloneFeatures[] =
    "<msidb><feature_def name=\"ManagementConsole\"/><feature_def name=\"QuillstreamAgent\"/></msidb>";
const char kAgentOnly[] = "<msidb><feature_def name=\"QuillstreamAgent\"/><product>x</product></msidb>";

class ProductDetectionSandbox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    // Each test starts with no installed product, no prepared answers and an empty trace, so
    // nothing from an earlier test can be detected or counted.
    fs::remove_all("/usr/lib/Corvane");
    fs::remove_all(Standins::kRoot + "/answers");
    fs::create_directories(Standins::kRoot + "/answers");
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc);
  }
  void TearDown() override { fs::remove_all("/usr/lib/Corvane"); }
};

TEST_F(ProductDetectionSandbox, AnswersOfTheUninstallProgram) {
  // One row is a set of prepared answers and the result they must lead to. An empty Answer stands
  // for no output with status 0, which is not accepted as product information and so leads to -v.
  // The call count shows which way was taken: "RZ_CLOUD 12.5.12420" settles it in one call, while
  // a usage text or a failing status needs two.
  struct Case {
    const char* name;
    Standins::Answer product_info;
    Standins::Answer version;
    std::optional<std::string> product_install_xml;
    const char* detected;
    int calls;  // of the program: --product-info alone, or -v as well
  } cases[] = {
      {"the same version", {.output = "RZ_CLOUD 12.5.12420\n"}, {}, {}, "RZ_CLOUD 12.5.12420", 1},
      {"usage text, then a version 11 standalone",
       {.output = "Usage: uninstall [-v] [--purge]\n", .status = 1}, {.output = "11.7.50058\n"},
       kStandaloneFeatures, "RZ_STANDALONE 11.7.50058", 2},
      {"usage text with status 0, then a version 11 agent",
       {.output = "Usage: uninstall\n"}, {.output = "11.7.50058\n"}, kAgentOnly, "RZ_ADVANCED 11.7.50058", 2},
      {"version 11 with an empty description", {.status = 1}, {.output = "11.5.1\n"}, "<msidb/>",
       "RZ_ADVANCED 11.5.1", 2},
      {"version 11 with a broken description", {.status = 1}, {.output = "11.5.1\n"}, "<msidb>",
       "RZ_UNKNOWN 11.5.1", 2},
      {"version 11 without a description", {.status = 1}, {.output = "11.5.1\n"}, {}, "RZ_UNKNOWN 11.5.1", 2},
      {"an empty answer asks for the version", {}, {.output = "12.0.1200\n"}, {}, "RZ_CLOUD 12.0.1200", 2},
      {"a version above 12", {.status = 1}, {.output = "13.0.1\n"}, {}, "RZ_UNKNOWN 0.0.0", 2},
      {"a version below 11", {.status = 1}, {.output = "10.1.7\n"}, {}, "RZ_ADVANCED 10.1.7", 2},
      {"-v fails", {.status = 1}, {.output = "12.0.1\n", .status = 2}, {}, "RZ_UNKNOWN 0.0.0", 2},
      {"-v prints usage", {.status = 1}, {.output = "Usage: uninstall\n"}, {}, "RZ_UNKNOWN 0.0.0", 2},
      {"-v prints no version", {.status = 1}, {.output = "12.0\n"}, {}, "RZ_UNKNOWN 0.0.0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's product_install.xml, which would otherwise decide the kind in a
    // later version 11 row that is meant to have none.
    fs::remove_all("/usr/lib/Corvane");
    // Emptied for each row, because the trace is read below as the calls of this row alone.
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc);
    ASSERT_EQ(Standins::Install("uninstall", kProgram), kProgram);
    Standins::SetAnswer("uninstall.product-info", c.product_info);
    Standins::SetAnswer("uninstall.version", c.version);
    // Opening the stream does not create directories, so this must follow the installation of the
    // program into kUninstallDir. Rows without a description leave the file absent.
    if (c.product_install_xml) std::ofstream(kUninstallDir + "/product_install.xml") << *c.product_install_xml;
    ProductVersion detected = DetectInstalledProduct(kProgram);
    EXPECT_EQ(ProductKindToString(detected), c.detected);
    std::vector<Standins::Call> calls = Standins::ReadTrace("uninstall");
    // Fatal on purpose: the lines below index calls[0] and calls[1], which exist only if the count
    // is right.
    ASSERT_EQ(static_cast<int>(calls.size()), c.calls);
    // The order matters as well as the number: --product-info has to be tried before -v.
    EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"--product-info"});
    if (c.calls == 2) {
      EXPECT_EQ(calls[1].arguments, std::vector<std::string>{"-v"});
    }
  }
}

// Goes through the ways to have no product: an empty path, a path with no file, and a file that
// may not be executed. The last step changes only the file's mode, which proves that the execute
// bit made the difference.
TEST_F(ProductDetectionSandbox, NoRunnableProgramIsNoProduct) {
  EXPECT_EQ(ProductKindToString(DetectInstalledProduct("")), "RZ_NONE 0.0.0");
  EXPECT_EQ(ProductKindToString(DetectInstalledProduct(kProgram)), "RZ_NONE 0.0.0");
  fs::create_directories(kUninstallDir);
  // The script prints the same line whatever its arguments are, so the first question already gets
  // a full answer.
  std::ofstream(kProgram) << "#!/bin/sh\necho RZ_CLOUD 12.0.1\n";
  // Without any execute bit, access with X_OK fails for root too.
  fs::permissions(kProgram, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ProductKindToString(DetectInstalledProduct(kProgram)), "RZ_NONE 0.0.0");
  fs::permissions(kProgram, fs::perms::owner_all);
  EXPECT_EQ(ProductKindToString(DetectInstalledProduct(kProgram)), "RZ_CLOUD 12.0.1");
}

}  // namespace
