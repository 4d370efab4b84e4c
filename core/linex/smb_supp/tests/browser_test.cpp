// What the browser decides without running the tool: wrong arguments,
// credentials, callbacks, a refused thread, and the error values.
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "core/common/tests/syscall_refusal.h"
#include "core/include/file/file.h"
#include "core/linex/smb_supp/samba_browser_impl.h"
#include "core/linex/smb_supp/smb_errors.h"
#include "core/linex/smb_supp/smb_tool.h"

namespace {

using LinuxEx::SambaBrowserImpl;

// Walks from the outermost error along its causes, so a test can compare the whole chain at once.
// An error without a record gives an empty list.
std::vector<Common::ErrorCode> Codes(const Common::Error& error) {
  std::vector<Common::ErrorCode> codes;
  for (const Common::ErrorRecord* r = error.Record(); r != nullptr; r = r->next)
    codes.push_back(r->code);
  return codes;
}

// The records are built on the stack and never entered in a browser. They are passed as plain
// holders, so the browser has to find out their kind itself, and each refusal comes back as an
// error, null, false or empty text.
TEST(SambaBrowser, HoldersOfTheWrongKindAreRefused) {
  SambaBrowserImpl browser;
  SambaBrowserImpl::WorkgroupInfo workgroup(u"WORK");
  SambaBrowserImpl::HostInfo host(u"FS1");
  LinuxEx::BaseHolder* not_a_host = &workgroup;
  LinuxEx::BaseHolder* not_a_workgroup = &host;
  Common::Error error;
  EXPECT_EQ(browser.CreateHostIterator(not_a_workgroup, error), nullptr);
  EXPECT_EQ(error.Code(), kFileNotFound);
  EXPECT_EQ(browser.CreateShareIterator(not_a_host, error), nullptr);
  EXPECT_EQ(error.Code(), kFileNotFound);
  EXPECT_EQ(browser.CreateIteratorByHolder(nullptr, error), nullptr);
  EXPECT_EQ(error.Code(), kFileNotFound);
  EXPECT_EQ(browser.FindShare(not_a_host, u"docs", error), nullptr);
  EXPECT_EQ(error.Code(), kFileNotFound);
  EXPECT_EQ(browser.FindShare(&host, u"", error), nullptr);
  EXPECT_EQ(error.Code(), kFileNotFound);
  EXPECT_EQ(browser.ResolveHost(u"", error, nullptr, nullptr), nullptr);
  EXPECT_EQ(error.Code(), kFileNotFound);
  std::u16string text;
  // Here a host is passed where a share is needed.
  EXPECT_EQ(browser.QueryShareMountPoint(&host, text).Code(), kFileOpenError);
  // A failed mount is reported in two layers, the mount error outside and its reason as the cause.
  // UmountShare below gives its error without such a wrapper.
  EXPECT_EQ(Codes(browser.MountShare(not_a_host, u"docs", text)),
            (std::vector<Common::ErrorCode>{LinuxEx::kSmbMountFailed, kFileOpenError}));
  EXPECT_EQ(Codes(browser.MountShare(&host, u"", text)),
            (std::vector<Common::ErrorCode>{LinuxEx::kSmbMountFailed, kFileOpenError}));
  EXPECT_EQ(browser.UmountShare(not_a_host, u"docs").Code(), kFileNotFound);
  EXPECT_EQ(browser.GetNameByHolder(nullptr, text).Code(), kFileNotFound);
  EXPECT_EQ(browser.EnumerateHosts(nullptr).Code(), kFileOpenError);
  EXPECT_EQ(browser.EnumerateShares(nullptr).Code(), kFileOpenError);
  LinuxEx::SmbCredentials credentials{u"alice", u"pw"};
  EXPECT_FALSE(browser.SetHostCredentials(not_a_host, credentials));
  EXPECT_FALSE(browser.GetHostCredentials(not_a_host, credentials));
  EXPECT_FALSE(browser.GetHostDescription(not_a_host, text));
  EXPECT_FALSE(browser.GetShareDescription(&host, text));
  EXPECT_EQ(browser.GetShare(not_a_host, u"docs"), nullptr);
  EXPECT_EQ(browser.GetShareMountPath(&host), "");
  EXPECT_EQ(browser.GetHostWorkgroup(not_a_host), nullptr);
}

// Covers the default pair and a host's own pair. Reading either fails until one has been stored,
// and a pair with an empty user is never accepted.
TEST(SambaBrowser, Credentials) {
  SambaBrowserImpl browser;
  LinuxEx::SmbCredentials out;
  EXPECT_FALSE(browser.GetDefaultCredentials(out));
  EXPECT_TRUE(browser.SetDefaultCredentials({u"guest", u"pw"}));
  // The refused pair must leave the earlier one untouched, which the reads below confirm with
  // "guest" and "pw".
  EXPECT_FALSE(browser.SetDefaultCredentials({u"", u"other"})) << "an empty user";
  ASSERT_TRUE(browser.GetDefaultCredentials(out));
  EXPECT_EQ(out.user, u"guest");
  EXPECT_EQ(out.password, u"pw");

  SambaBrowserImpl::HostInfo host(u"FS1");
  EXPECT_FALSE(browser.GetHostCredentials(&host, out));
  EXPECT_FALSE(browser.SetHostCredentials(&host, {u"", u"pw"}));
  // The flag is cleared by hand before each store, so its value afterwards tells whether that
  // store counted as a change.
  host.credentials_changed = false;
  EXPECT_TRUE(browser.SetHostCredentials(&host, {u"DOM\\bob", u"pw"}));
  EXPECT_TRUE(host.credentials_changed);
  host.credentials_changed = false;
  EXPECT_TRUE(browser.SetHostCredentials(&host, {u"DOM\\bob", u"pw"}));
  EXPECT_FALSE(host.credentials_changed) << "the same pair is no change";
}

// Refuses with a code that the browser does not give by itself in this test, so the test can tell
// the callback's error from the browser's own.
Common::Error Refuse(LinuxEx::BaseHolder*, const std::u16string&, void*) {
  return Common::Error(Common::ErrorSite{1, 2, "test", "Refuse", 3}, 0x1234);
}

// Without a callback nobody can supply a password, so the request ends as access denied. Setting a
// null callback brings that state back.
TEST(SambaBrowser, AskPasswordNeedsACallback) {
  SambaBrowserImpl browser;
  EXPECT_EQ(browser.AskPassword(nullptr, u"docs").Code(), kFileAccessDenied);
  browser.SetPasswordCallback(&Refuse, nullptr);
  EXPECT_EQ(browser.AskPassword(nullptr, u"docs").Code(), 0x1234u);
  browser.SetPasswordCallback(nullptr, nullptr);
  EXPECT_EQ(browser.AskPassword(nullptr, u"docs").Code(), kFileAccessDenied);
}

// The second attempt shows that a failed start is not remembered as a finished browse: it must
// report the same error chain instead of an empty network. The numbers 11 to 14 tell the parent
// which check failed in the child.
TEST(SambaBrowser, ABrowseWhoseThreadCannotStartFailsAndIsTriedAgain) {
  // Both calls are refused because it depends on the C library which of them starts a thread.
  const RefusedChild child = RunWithRefusedCalls({__NR_clone3, __NR_clone}, EAGAIN, [] {
    SambaBrowserImpl browser;
    for (int attempt = 0; attempt < 2; ++attempt) {
      Common::Error error;
      if (browser.CreateWorkgroupIterator(error) != nullptr) return 11;
      if (Codes(error) != std::vector<Common::ErrorCode>{kFileOpenError, Common::kPosixErrorCode})
        return 12;
      // The cause keeps the system's error number, so the reason for the refusal is not lost
      // behind the general open error.
      if (error.Record()->next->NumberParam("code") != EAGAIN) return 13;
    }
    // With no browse running, this look-up has to return null rather than wait for one.
    return browser.GetWorkgroup(u"WORK") == nullptr ? 0 : 14;
  });
  ASSERT_FALSE(child.FilterRefused()) << "no seccomp filter here";
  // A child ended by a signal has no exit status, so this is checked before the status is read.
  ASSERT_TRUE(WIFEXITED(child.status)) << child.logged;
  EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.logged;
}

// Status 7 stands for the values without a meaning of their own, which end as "not found".
// Statuses 6 and 12 share the network error and differ only in the third record. The host name
// stays as the caller wrote it, "Fs1", and is not put in upper case.
TEST(SmbErrors, HostQueryFailuresByStatus) {
  struct Case {
    int status;
    std::vector<Common::ErrorCode> codes;
  } cases[] = {
      {5, {LinuxEx::kSmbHostNameFailed, kFileAccessDenied}},
      {6, {LinuxEx::kSmbHostNameFailed, kFileNetworkDisconnected, Common::kPosixErrorCode}},
      {12, {LinuxEx::kSmbHostNameFailed, kFileNetworkDisconnected, LinuxEx::kSmbOutOfMemory}},
      {7, {LinuxEx::kSmbHostNameFailed, kFileNotFound}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Common::Error error = LinuxEx::GetCsambaError(c.status, u"Fs1");
    EXPECT_EQ(Codes(error), c.codes);
    EXPECT_EQ(std::u16string(error.Record()->WideParam("hostName")), u"Fs1");
    EXPECT_EQ(error.Record()->ParamNames(), "hostName,$module");
    EXPECT_NE(error.GetText().find(u"Failed to resolve the host name due to a network error."),
              std::u16string::npos);
    if (c.status == 6) {
      EXPECT_EQ(error.Record()->next->next->NumberParam("code"), EHOSTDOWN);
    }
  }
}

// Giving the copy a cause must not touch the original, and the parameters have to survive the
// cloning: both still answer 42. A number that a record does not hold reads as 0, so a missing
// parameter looks the same as a stored zero.
TEST(SmbErrors, RecordsKeepTheirParametersWhenCopied) {
  Common::Error status = LinuxEx::StatusErrorRecord(Common::ErrorSite{1, 2, "f", "g", 3}, 42);
  Common::Error copy = status;
  copy.SetCause(Common::Error(Common::ErrorSite{1, 2, "f", "g", 4}, 0x4000B));  // cloned first
  EXPECT_EQ(copy.Record()->NumberParam("Status"), 42u);
  EXPECT_EQ(status.Record()->NumberParam("Status"), 42u);
  EXPECT_EQ(status.Record()->ParamNames(), "Status,$module");
  EXPECT_EQ(status.Record()->NumberParam("other"), 0u);
  EXPECT_NE(status.GetText().find(u"The csamba command execution has failed."), std::u16string::npos);

  Common::Error mount = LinuxEx::MakeMountError(Common::ErrorSite{1, 2, "f", "g", 5}, u"Docs", status);
  EXPECT_NE(mount.GetText().find(u"For the error details, see 'csamba.log'. Share name: 'Docs'."),
            std::u16string::npos);
}

// Only a backslash, an x and two hex digits make an escape. "a\x4" has one digit and "a\xZZb" has
// none, so both pass through unchanged, as does a backslash at the end. "\xff" becomes the single
// byte 255, not a UTF-8 sequence.
TEST(SmbTool, UnescapeToolField) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\\x20b", "a b"},      {"\\x41\\x42", "AB"},   {"a\\xZZb", "a\\xZZb"},
      {"a\\x4", "a\\x4"},      {"a\\y20", "a\\y20"},   {"\\x5c\\x78", "\\x"},
      {"end\\", "end\\"},      {"\\xff", "\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(LinuxEx::UnescapeToolField(c.in), c.out) << c.in;
}

// Fields are split at single spaces, so two spaces in a row mean an empty host and a leading space
// an empty address. In "  WORK M" both are empty, and the line must not even enter its workgroup.
TEST(SmbTool, AddressLineWithoutAddressOrHostNamesNoHost) {
  struct Case {
    const char* line;
    bool used;
    const char* host;
  } cases[] = {
      {"10.0.0.5 FS1 WORK M", true, "FS1"},
      {"10.0.0.5  WORK -", true, "10.0.0.5"},  // the address names the host
      {" FS1 WORK -", true, "FS1"},
      {"  WORK M", false, ""},                  // nothing to name it by
  };
  for (const Case& c : cases) {
    LinuxEx::AddressLine parsed;
    EXPECT_EQ(LinuxEx::ParseAddressLine(c.line, parsed), c.used) << c.line;
    if (c.used) EXPECT_EQ(parsed.host, c.host) << c.line;
    // A new browser for each case, so that a WORK entered by an earlier line cannot answer for
    // this one.
    SambaBrowserImpl browser;
    LinuxEx::AddHostIP(browser, c.line, nullptr);
    EXPECT_EQ(browser.GetWorkgroup(u"WORK") != nullptr, c.used) << c.line;
  }
}

}  // namespace
