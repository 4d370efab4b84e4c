// The SMB tool "/bin/csamba": how it is run, the lines it prints and what
// they change in the browser's tables. The tool does every SMB query and
// every mount; the browser only reads its lines and its exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/linex/smb_supp/samba_browser_impl.h"

namespace LinuxEx {

// Exit statuses the browser tells apart.
inline constexpr int kToolSuccess = 0;
inline constexpr int kToolAccessDenied = 5;
inline constexpr int kToolHostDown = 6;
inline constexpr int kToolOutOfMemory = 12;
inline constexpr int kToolNotExecuted = 127;
inline constexpr int kToolNotRun = -1;

using ToolLineHandler = std::function<void(const std::string& line)>;

// The tool's path, chosen once per process: the first candidate that is
// executable, else the first candidate (whose runs then end with 127).
const std::string& FindTool();

// Runs the tool with `arguments` (the command word first), no shell in
// between, standard input and error on /dev/null. Each line of its output
// goes to `on_line` as soon as its newline arrives, however long it is; a
// last line without a newline is dropped. Without a handler the output is
// discarded. Answers the exit status, 127 when the tool could not be
// executed, -1 when it could not be started or waited for or was ended by a
// signal. The tool is never killed: a tool that does not end blocks.
int RunTool(const std::vector<std::string>& arguments, const ToolLineHandler& on_line);

// Decodes "\xHH" escapes; any other backslash stays as it is.
std::string UnescapeToolField(const std::string& text);

// "address host workgroup flag": the flag is the one character after the
// third space; an empty host is the address (a line with neither is not
// used). Fields come unescaped.
struct AddressLine {
  std::string address;
  std::string host;
  std::string workgroup;
  bool master = false;
};
bool ParseAddressLine(const std::string& line, AddressLine& parsed);

// "host workgroup rest": needs the second space; the rest is ignored.
struct HostLine {
  std::string host;
  std::string workgroup;
};
bool ParseHostLine(const std::string& line, HostLine& parsed);

// "name description": split at the first space.
struct ShareLine {
  std::string name;
  std::string description;
};
bool ParseShareLine(const std::string& line, ShareLine& parsed);

// What AddHostIP reports back to a caller that asked for one host.
struct HostReply {
  SambaBrowserImpl::HostInfo* host = nullptr;
  // The name the caller asked for; empty when the tool's name counts.
  std::u16string requested;
};

// Address lines ("resolve", "status", "masters", "master"): the host is
// entered with its address and workgroup. With a reply, the host's reported
// name is set when it differs from the name asked for, and the reply
// receives the host.
void AddHostIP(SambaBrowserImpl& browser, const std::string& line, HostReply* reply);
// Host-list lines ("hosts"): the host is entered with `master` as the
// master browser that listed it.
void AddHost(SambaBrowserImpl& browser, const std::string& line,
             SambaBrowserImpl::HostInfo* master);
// Share-list lines ("shares"): the share is entered or its description renewed.
void AddShare(const std::string& line, SambaBrowserImpl::HostInfo* host);

// The error of a failed host query: 0x590051 for `host`, caused by what
// `status` means (5 access denied, 12 out of memory, 6 host down, else not
// found).
[[nodiscard]] Common::Error GetCsambaError(int status, const std::u16string& host);

}  // namespace LinuxEx
