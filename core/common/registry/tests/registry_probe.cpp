// A separate process that uses the registry the way the product's programs
// do, for the tests that need real processes and real users.
//   registry_probe set <root-hex> <key> <name> <text>
//   registry_probe get <root-hex> <key> <name>
//   registry_probe fill <key> <prefix> <count> <batch>   one save per batch of values
//   registry_probe churn <key> <count>              saves generations until killed
//   registry_probe hold <key> <name> <text>         sets the value, prints "loaded",
//                                                   saves once a line arrives on stdin
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common/utf8_codec.h"
#include "core/include/common/registry/helpers.h"

namespace {

std::u16string Wide(const char* text) {
  std::u16string out;
  Common::Utf8ToUtf16(text, -1, out);
  return out;
}

int Fail(const char* what, const Common::Error& error) {
  // On standard output too, where the tests read it.
  std::fprintf(stderr, "%s failed: 0x%X\n", what, error.Code());
  std::printf("%s failed: 0x%X\n", what, error.Code());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  if (command == "set" && argc == 6) {
    uint32_t root = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 16));
    Common::Error error = RegistrySetValue(root, Wide(argv[3]).c_str(), Wide(argv[4]).c_str(),
                                           Common::RegValueData(Wide(argv[5])));
    return error.Failed() ? Fail("set", error) : 0;
  }
  if (command == "get" && argc == 5) {
    uint32_t root = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 16));
    std::u16string value;
    Common::Error error = RegistryReadValue(root, Wide(argv[3]).c_str(), Wide(argv[4]).c_str(), value);
    if (error.Failed()) return Fail("get", error);
    std::string utf8;
    Common::Utf16ToUtf8(value.c_str(), -1, utf8);
    std::printf("%s\n", utf8.c_str());
    return 0;
  }
  if (command == "fill" && argc == 6) {
    int count = std::atoi(argv[4]);
    int batch = std::atoi(argv[5]);
    for (int first = 0; first < count; first += batch) {
      {
        Common::RegKey* key = nullptr;
        Common::Error error = RegistryCreateKey(Common::kHkeyLocalMachine, Wide(argv[2]).c_str(), &key);
        if (error.Failed()) return Fail("fill open", error);
        RegistryHelpers::KeyHolder hold(key);
        for (int i = first; i < count && i < first + batch; ++i) {
          std::string name = std::string(argv[3]) + std::to_string(i);
          error = SetValueToKey(key, Wide(name.c_str()).c_str(),
                                Common::RegValueData(Wide(std::to_string(i).c_str())));
          if (error.Failed()) return Fail("fill set", error);
        }
      }
      Common::Error saved = Common::TakeRegistrySaveError();
      if (saved.Failed()) return Fail("fill save", saved);
    }
    return 0;
  }
  if (command == "hold" && argc == 5) {
    {
      Common::RegKey* key = nullptr;
      Common::Error error = RegistryCreateKey(Common::kHkeyLocalMachine, Wide(argv[2]).c_str(), &key);
      if (error.Failed()) return Fail("hold open", error);
      RegistryHelpers::KeyHolder hold(key);
      error = SetValueToKey(key, Wide(argv[3]).c_str(), Common::RegValueData(Wide(argv[4])));
      if (error.Failed()) return Fail("hold set", error);
      std::printf("loaded\n");
      std::fflush(stdout);
      char line[16];
      if (std::fgets(line, sizeof line, stdin) == nullptr) return 3;
    }
    Common::Error saved = Common::TakeRegistrySaveError();
    return saved.Failed() ? Fail("hold save", saved) : 0;
  }
  if (command == "churn" && argc == 4) {
    int count = std::atoi(argv[3]);
    for (uint32_t generation = 1;; ++generation) {
      {
        Common::RegKey* key = nullptr;
        Common::Error error = RegistryCreateKey(Common::kHkeyLocalMachine, Wide(argv[2]).c_str(), &key);
        if (error.Failed()) return Fail("churn open", error);
        RegistryHelpers::KeyHolder hold(key);
        for (int i = 0; i < count; ++i) {
          std::string name = std::string("v").append(std::to_string(i));
          error = SetValueToKey(key, Wide(name.c_str()).c_str(), Common::RegValueData(generation));
          if (error.Failed()) return Fail("churn set", error);
        }
      }
      Common::Error saved = Common::TakeRegistrySaveError();
      if (saved.Failed()) return Fail("churn save", saved);
      if (generation == 1) {
        std::printf("ready\n");
        std::fflush(stdout);
      }
    }
  }
  return 2;
}
