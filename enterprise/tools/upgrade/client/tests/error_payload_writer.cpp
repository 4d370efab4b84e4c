// Test program: prints the Base64 form of a serialised error chain, as the
// upgrade tool puts it into its "ErrorPayload" members.
//
//   upgrade_error_payload CODE:TEXT [CODE:TEXT...]
//
// Each argument is one record, the first one first and each further one the
// cause of the one before; CODE is a number in C notation (0x2610001).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common/error.h"
#include "enterprise/tools/upgrade/client/tests/error_payload.h"

namespace {

constexpr Common::ErrorModule kWriterModule{0x7E57C0DE, 0x100, "tests/error_payload_writer"};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: upgrade_error_payload CODE:TEXT [CODE:TEXT...]\n");
    return 2;
  }
  Common::Error chain;
  for (int i = argc - 1; i >= 1; --i) {
    const char* colon = std::strchr(argv[i], ':');
    if (colon == nullptr) {
      std::fprintf(stderr, "upgrade_error_payload: CODE:TEXT expected, not %s\n", argv[i]);
      return 2;
    }
    const std::string code(argv[i], static_cast<size_t>(colon - argv[i]));
    Common::Error record(kWriterModule.Site("main", static_cast<uint32_t>(i)),
                         static_cast<Common::ErrorCode>(std::strtoul(code.c_str(), nullptr, 0)), colon + 1);
    record.SetCause(chain);
    chain = record;
  }
  std::printf("%s\n", UpgradeTest::ErrorPayload(chain).c_str());
  return 0;
}
