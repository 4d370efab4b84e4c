// Asks for a device authorization with the machine's host name as the
// display name, after setting the host name (in a UTS namespace of its own):
//
//   server_api_probe HOST-NAME SERVER-URL
//
// Prints the answer's status.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/common/utf8_codec.h"
#include "enterprise/common/http/curl_transport.h"
#include "enterprise/common/settings/settings.h"
#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (::sethostname(argv[1], std::strlen(argv[1])) != 0) {
    std::perror("sethostname");
    return 2;
  }
  Http::Curl::InitializeLibrary();
  Common::Error error;
  Settings::Initialize(error);
  try {
    RegistrationApi::ServerApi api({argv[2], 0}, nullptr);
    RegistrationApi::DeviceAuthorizationData data;
    const RegistrationApi::StatusResult result =
        api.GetDeviceAuthorizationData("client", "scope", ZafHelpers::GetLocalHostName(), data);
    std::printf("%d\n", result.status);
  } catch (const Common::Error& thrown) {
    std::string text;
    const std::u16string wide = thrown.GetText();
    Common::Utf16ToUtf8(wide.c_str(), static_cast<std::ptrdiff_t>(wide.size()), text);
    std::printf("error %s\n", text.c_str());
  }
  Settings::Deinitialize();
  return 0;
}
