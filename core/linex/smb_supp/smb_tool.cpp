/*
 * Runs the SMB tool and turns its output into browser records. RunTool feeds the output through a
 * line splitter to a handler; the Add functions do the work of such handlers, parsing one line,
 * undoing the escapes and storing the result under the host lock or through UpdateHost. Fields are
 * separated by single spaces and escaped inside, so a line has to be split before its fields are
 * unescaped. Lines that do not parse are skipped, while failures reach callers through the status
 * RunTool returns, which GetCsambaError can turn into an error.
 */
#include "core/linex/smb_supp/smb_tool.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "core/include/file/file.h"
#include "core/linex/run_program.h"
#include "core/linex/smb_supp/smb_errors.h"
#include "core/linex/smb_supp/smb_text.h"
#include "core/linex/smb_supp/smb_trace.h"

namespace LinuxEx {
namespace {

constexpr Common::ErrorModule kModule{0x6D1B5A03, 0x2C40E917, "core/linex/smb_supp/smb_tool"};

const char* const kToolCandidates[] = {"/bin/csamba", nullptr};

// Cuts a byte stream into lines; what follows the last newline is kept
// back and dropped at the end.
class LineSplitter {
 public:
  explicit LineSplitter(const ToolLineHandler& on_line) : on_line_(on_line) {}

  // Chunks may end anywhere: "ab\ncd" followed by "e\n" gives the lines ab and cde. Newlines are
  // removed, and an empty line is passed on as an empty string.
  void Feed(std::string_view chunk) {
    while (!chunk.empty()) {
      size_t newline = chunk.find('\n');
      if (newline == std::string_view::npos) {
        pending_.append(chunk);
        return;
      }
      pending_.append(chunk.substr(0, newline));
      on_line_(pending_);
      pending_.clear();
      chunk.remove_prefix(newline + 1);
    }
  }

 private:
  const ToolLineHandler& on_line_;
  std::string pending_;
};

// The positions of the first `count` spaces, or false when there are fewer.
bool FindSpaces(const std::string& line, size_t count, size_t* positions) {
  size_t from = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t space = line.find(' ', from);
    if (space == std::string::npos) return false;
    positions[i] = space;
    from = space + 1;
  }
  return true;
}

}  // namespace

const std::string& FindTool() {
  static std::once_flag once;
  static std::string path;
  std::call_once(once, [] {
    // Set before the search so that the path is not empty when no candidate is executable; the
    // failure then shows up in RunTool when the program does not start.
    path = kToolCandidates[0];
    for (const char* const* candidate = kToolCandidates; *candidate != nullptr; ++candidate) {
      if (::access(*candidate, X_OK) == 0) {
        path = *candidate;
        break;
      }
    }
  });
  return path;
}

int RunTool(const std::vector<std::string>& arguments, const ToolLineHandler& on_line) {
  LineSplitter splitter(on_line);
  RunProgramOptions options{.executable = FindTool(), .arguments = arguments};
  if (on_line) {
    options.on_output = [&splitter](std::string_view chunk) {
      splitter.Feed(chunk);
      return true;
    };
  }
  RunProgramResult result = RunProgram(options);
  // Neither case has an exit status of its own, so a tool that did not start and one ended by a
  // signal get codes of their own.
  if (!result.Started()) return kToolNotExecuted;
  if (result.term_signal != 0) return kToolNotRun;
  return result.exit_status;
}

// Turns \xNN into one byte in a single pass: My\x20Docs becomes "My Docs". A backslash that does
// not begin a full escape stays as it is, and a decoded backslash is not looked at again, so
// \x5cx20 yields the text \x20.
std::string UnescapeToolField(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 3 < text.size() && text[i + 1] == 'x') {
      const char digits[3] = {text[i + 2], text[i + 3], '\0'};
      char* end = nullptr;
      unsigned long value = std::strtoul(digits, &end, 16);
      if (end == digits + 2) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back('\\');
  }
  return out;
}

bool ParseAddressLine(const std::string& line, AddressLine& parsed) {
  size_t spaces[3];
  // The last field must be exactly one character. In "ip FILES OFFICE M" the spaces are at 2, 8
  // and 15 and the size is 17, which is 15 + 2; a longer flag or a trailing blank is refused.
  if (!FindSpaces(line, 3, spaces) || line.size() != spaces[2] + 2) return false;
  parsed.address = UnescapeToolField(line.substr(0, spaces[0]));
  parsed.host = UnescapeToolField(line.substr(spaces[0] + 1, spaces[1] - spaces[0] - 1));
  parsed.workgroup = UnescapeToolField(line.substr(spaces[1] + 1, spaces[2] - spaces[1] - 1));
  parsed.master = line[spaces[2] + 1] == 'M';
  // A host with neither a name nor an address could never be asked for.
  if (parsed.host.empty() && parsed.address.empty()) return false;
  if (parsed.host.empty()) {
    SmbTrace("AddHostIP", "Hostname is empty, using IP %s as hostname\n", parsed.address.c_str());
    parsed.host = parsed.address;
  }
  return true;
}

bool ParseHostLine(const std::string& line, HostLine& parsed) {
  size_t spaces[2];
  if (!FindSpaces(line, 2, spaces)) return false;
  parsed.host = UnescapeToolField(line.substr(0, spaces[0]));
  parsed.workgroup = UnescapeToolField(line.substr(spaces[0] + 1, spaces[1] - spaces[0] - 1));
  return true;
}

bool ParseShareLine(const std::string& line, ShareLine& parsed) {
  // The first space alone divides the line, so a description may contain spaces or be empty.
  size_t space = line.find(' ');
  if (space == std::string::npos) return false;
  parsed.name = UnescapeToolField(line.substr(0, space));
  parsed.description = UnescapeToolField(line.substr(space + 1));
  return true;
}

void AddHostIP(SambaBrowserImpl& browser, const std::string& line, HostReply* reply) {
  AddressLine parsed;
  if (!ParseAddressLine(line, parsed)) return;
  const std::u16string requested = reply ? reply->requested : std::u16string();
  const bool master = parsed.master;
  SambaBrowserImpl::HostInfo* host =
      browser.UpdateHost(parsed.workgroup, parsed.host, requested, nullptr, &parsed.address, &master);
  if (!reply) {
    SmbTrace("AddHostIP", "%p - <%s> <%s> <%s>\n\n", static_cast<void*>(host),
             parsed.workgroup.c_str(), parsed.host.c_str(), parsed.address.c_str());
    return;
  }
  // The requested name can be an alias; the name the tool reports is then kept on the record as
  // well. The comparison is byte for byte, so a difference in letter case counts too.
  if (ToUtf8(requested) != parsed.host) {
    Common::ScopedLock<Common::Mutex> lock(host->lock);
    host->reported_name = FromUtf8(parsed.host);
    SmbTrace("AddHostIP", "%p - <%s> is alias for <%s>. IP <%s>\n\n", static_cast<void*>(host),
             ToUtf8(requested).c_str(), parsed.host.c_str(), parsed.address.c_str());
  }
  // With several usable lines in one answer, the last one decides which host is returned.
  reply->host = host;
}

void AddHost(SambaBrowserImpl& browser, const std::string& line,
             SambaBrowserImpl::HostInfo* master) {
  HostLine parsed;
  if (!ParseHostLine(line, parsed)) return;
  if (parsed.host.empty()) {
    SmbTrace("AddHost", "Received empty hostname, skipping the host. Workgroup is %s\n",
             parsed.workgroup.c_str());
    return;
  }
  SambaBrowserImpl::HostInfo* host =
      browser.UpdateHost(parsed.workgroup, parsed.host, {}, master, nullptr, nullptr);
  SmbTrace("AddHost", "%p - <%s> <%s> <%s>\n\n", static_cast<void*>(host), parsed.workgroup.c_str(),
           parsed.host.c_str(), "");
}

void AddShare(const std::string& line, SambaBrowserImpl::HostInfo* host) {
  ShareLine parsed;
  if (!ParseShareLine(line, parsed)) return;
  std::u16string name = FromUtf8(parsed.name);
  std::u16string key = MakeNameKey(name);
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  auto [it, inserted] = host->shares.try_emplace(key);
  SambaBrowserImpl::ShareInfo& share = it->second;
  // The owner is set once: readers take its lock through it.
  if (inserted) share.host = host;
  share.name = name;
  share.description = FromUtf8(parsed.description);
}

// The result has up to three levels: the host name failure, a file code chosen by the status, and
// for out of memory or host down a further cause with the remote or POSIX reason.
Common::Error GetCsambaError(int status, const std::u16string& host) {
  Common::Error error = HostNameErrorRecord(SMB_SITE(kModule), host);
  Common::Error cause;
  switch (status) {
    case kToolAccessDenied:
      cause = MakeFileCodeError(SMB_SITE(kModule), kFileAccessDenied);
      break;
    case kToolOutOfMemory:
      cause = MakeFileCodeError(SMB_SITE(kModule), kFileNetworkDisconnected);
      cause.SetCause(OutOfMemoryRecord(SMB_SITE(kModule)));
      break;
    case kToolHostDown:
      cause = FileErrorWithPosixCause(SMB_SITE(kModule), kFileNetworkDisconnected,
                                      EHOSTDOWN);
      break;
    default:
      cause = MakeFileCodeError(SMB_SITE(kModule), kFileNotFound);
      break;
  }
  error.SetCause(cause);
  return error;
}

}  // namespace LinuxEx
