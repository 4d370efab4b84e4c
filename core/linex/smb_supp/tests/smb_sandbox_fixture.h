// The fixture of the share-browser tests in the sandbox: a host name of its
// own (a private UTS namespace), /etc/resolv.conf naming 127.0.0.1 as the
// only name server (nothing answers there, so DNS fails at once), the
// tool's stand-in, and a fresh browser on a clock the test turns.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/linex/smb_supp/samba_browser_impl.h"
#include "core/linex/smb_supp/tests/csamba_standin.h"

namespace SmbTest {

using Browser = LinuxEx::SambaBrowserImpl;
using Host = LinuxEx::SambaBrowserImpl::HostInfo;
using Share = LinuxEx::SambaBrowserImpl::ShareInfo;
using Workgroup = LinuxEx::SambaBrowserImpl::WorkgroupInfo;

// The server list that this resolv.conf gives the tool's commands.
inline constexpr const char* kNameServer = "127.0.0.1";

inline void WriteSystemFile(const std::string& path, const std::string& text) {
  ::unlink(path.c_str());  // never through a link out of the sandbox
  std::ofstream(path) << text;
}

// Gives the process its own host name; once per process.
inline bool OwnHostName() {
  static const bool done = ::unshare(CLONE_NEWUTS) == 0;
  return done;
}

inline void SetHostName(const std::string& name) { ::sethostname(name.data(), name.size()); }

class SmbSandboxTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("CORVANE_IN_SANDBOX"), nullptr) << "runs only inside the sandbox";
    ASSERT_TRUE(OwnHostName());
    SetHostName("smbtest");
    WriteSystemFile("/etc/resolv.conf", std::string("nameserver ") + kNameServer + "\n");
    WriteSystemFile("/etc/hosts", "127.0.0.1 localhost\n");
    browser_ = std::make_unique<Browser>([this] { return now_.load(); });
  }

  void TearDown() override {
    browser_.reset();
    EXPECT_TRUE(NetMounts().empty()) << "the browser left a mount behind";
    SweepNetMounts();
  }

  // A host record for `name` at `address`, learnt through "resolve".
  Host* ResolveAt(const std::string& name, const std::string& address,
                  const std::string& workgroup = "WORK") {
    standin_.On({.args = {"resolve", kNameServer, name},
                 .lines = {address + " " + name + " " + workgroup + " -"}});
    Common::Error error;
    auto* host = dynamic_cast<Host*>(browser_->ResolveHost(
        std::u16string(name.begin(), name.end()), error, nullptr, nullptr));
    EXPECT_FALSE(error.Failed());
    return host;
  }

  // The tool's "mount" puts a directory of its own onto the mount point.
  std::string MountsBind(const std::string& share, int times = 0) {
    std::string source = standin_.ShareDirectory(share);
    standin_.On({.args = {"mount"}, .times = times, .mount = "bind", .source = source});
    return source;
  }

  std::atomic<int64_t> now_{1'700'000'000};
  CsambaStandin standin_;
  std::unique_ptr<Browser> browser_;
};

inline std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace SmbTest
