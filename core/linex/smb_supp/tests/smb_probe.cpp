// Drives the process's share browser from the command line, for the
// end-to-end runs in the sandbox. Commands run in order:
//   list                  every workgroup, host and listed share
//   resolve NAME          the address the socket layer's look-up gets
//   mount HOST SHARE      mounts and prints the path
//   umount HOST SHARE     releases one mount
// One line per result; the exit status is 1 when any command failed.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/linex/smb_supp/smb_browser.h"
#include "core/linex/smb_supp/smb_name_resolution.h"
#include "core/network/smb_name_lookup.h"

namespace {

using LinuxEx::BaseBrowser;
using LinuxEx::BaseHolder;

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

bool Report(const char* what, const Common::Error& error) {
  if (!error.Failed()) return true;
  std::printf("error %s 0x%x\n", what, error.Code());
  return false;
}

bool List(LinuxEx::SambaBrowser& browser) {
  Common::Error error;
  std::unique_ptr<BaseBrowser::Iterator> groups(browser.CreateWorkgroupIterator(error));
  if (!Report("list", error)) return false;
  for (; groups->Current(); groups->Next()) {
    std::printf("workgroup %s\n", Narrow(groups->Current()->name).c_str());
    std::unique_ptr<BaseBrowser::Iterator> hosts(browser.CreateHostIterator(groups->Current(), error));
    if (!Report("hosts", error)) continue;
    for (; hosts->Current(); hosts->Next()) {
      std::printf("host %s\n", Narrow(hosts->Current()->name).c_str());
      std::unique_ptr<BaseBrowser::Iterator> shares(
          browser.CreateShareIterator(hosts->Current(), error));
      if (!Report("shares", error)) continue;
      for (; shares->Current(); shares->Next())
        std::printf("share %s\n", Narrow(shares->Current()->name).c_str());
    }
  }
  return true;
}

BaseHolder* Host(LinuxEx::SambaBrowser& browser, const char* name) {
  Common::Error error;
  BaseHolder* host = browser.ResolveHost(Wide(name), error, nullptr, nullptr);
  Report("host", error);
  return host;
}

}  // namespace

int main(int argc, char** argv) {
  LinuxEx::InstallSmbNameLookup();
  LinuxEx::SambaBrowser& browser = LinuxEx::GetSambaBrowser();
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string command = argv[i];
    const int left = argc - i - 1;
    if (command == "list") {
      ok = List(browser) && ok;
    } else if (command == "resolve" && left >= 1) {
      std::string address;
      const bool found = ResolveNameViaSmb(argv[++i], address);
      std::printf("resolved %s %s\n", argv[i], found ? address.c_str() : "-");
      ok = found && ok;
    } else if ((command == "mount" || command == "umount") && left >= 2) {
      const char* host_name = argv[++i];
      const std::u16string share = Wide(argv[++i]);
      BaseHolder* host = Host(browser, host_name);
      std::u16string path;
      Common::Error error = command == "mount" ? browser.MountShare(host, share, path)
                                               : browser.UmountShare(host, share);
      if (Report(command.c_str(), error))
        std::printf("%s %s\n", command == "mount" ? "mounted" : "unmounted",
                    command == "mount" ? Narrow(path).c_str() : argv[i]);
      else
        ok = false;
    } else {
      std::fprintf(stderr, "smb_probe: cannot read the command at \"%s\"\n", argv[i]);
      return 2;
    }
  }
  return ok ? 0 : 1;
}
