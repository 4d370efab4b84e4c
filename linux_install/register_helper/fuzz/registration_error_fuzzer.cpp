// Any standard output of the registration tool as its error report
// ("<HTTP status>;<body>", the body the server's JSON error chain): the
// details of the error box come out of it without a crash, and none for a
// status of 500.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "linux_install/register_helper/registration_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output(reinterpret_cast<const char*>(data), size);
  const StatusText status = SplitStatusText(output);
  const std::string details = ServerErrorDetails(output);
  if (status.number == 500 && !details.empty()) std::abort();
  (void)ParseRegistrationError(ParseJsonText(output));
  return 0;
}
