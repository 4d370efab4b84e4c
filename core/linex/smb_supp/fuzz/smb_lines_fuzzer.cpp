// Any output of the SMB tool, line by line, as each kind of listing the
// browser reads: address lines into the tables (with and without a name
// asked for), host lists under a master and share lists of a host. The
// tables take whatever the lines say; the browser is torn down at the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/linex/smb_supp/samba_browser_impl.h"
#include "core/linex/smb_supp/smb_tool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks which listing the lines are; the rest are lines,
  // each ended by a line feed (what follows the last one is dropped, as
  // the tool's reader drops it).
  const uint8_t kind = data[0] % 4;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));

  LinuxEx::SambaBrowserImpl browser([] { return int64_t{1700000000}; });
  LinuxEx::HostReply reply{nullptr, u"Fs1"};
  for (const std::string& line : lines) {
    LinuxEx::AddressLine address;
    if (LinuxEx::ParseAddressLine(line, address) && address.host.empty()) std::abort();
    switch (kind) {
      case 0:
        LinuxEx::AddHostIP(browser, line, nullptr);
        break;
      case 1:
        LinuxEx::AddHostIP(browser, line, &reply);
        break;
      case 2: {
        LinuxEx::SambaBrowserImpl::HostInfo* master =
            browser.UpdateHost("WORK", "MASTER1", {}, nullptr, nullptr, nullptr);
        LinuxEx::AddHost(browser, line, master);
        break;
      }
      default: {
        const std::string address_text = "10.0.0.5";
        LinuxEx::SambaBrowserImpl::HostInfo* host =
            browser.UpdateHost("WORK", "FS1", {}, nullptr, &address_text, nullptr);
        LinuxEx::AddShare(line, host);
        break;
      }
    }
  }
  return 0;
}
