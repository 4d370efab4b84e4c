/*
 * Converts between a task id, mode and optional session and the wrapper's command line, and starts
 * the wrapper. GetCommand builds the text form, quoted for a crontab line, which CreateCronEntry
 * puts behind the time fields; RunInternal passes the same values as an unquoted argument vector.
 * The constructor that takes a line goes the other way, picking out options with ObtainParameter.
 * The constructors settle Valid, which GetMode and RunInternal check before they use the mode.
 */
#include "schedule/linux/lib/wrapper_command.h"

#include <cstdlib>
#include <vector>

#include "core/linex/run_program.h"
#include "core/linex/shell_quote.h"
#include "schedule/linux/lib/sched_log.h"
#include "schedule/linux/lib/sched_text.h"

namespace Scheduler {
namespace {

constexpr const char* kTag = "PShed";

// Indexed by WrapperMode, so the order must match the enum: kModeRetry is 8 and finds "retry".
// Raising kModeCount without adding a word would leave a null pointer here, which
// StringModeToInteger would compare against.
const char* const kModeWords[kModeCount] = {
    "cron",  "run",   "logon",         "logout",      "startup", "shutdown", "update",
    "delay", "retry", "unload_plists", "load_plists", "convert", "postpone",
};

bool IsPlainWord(const std::string& word) {
  // An empty word counts as not plain, so CrontabWord sends it through quoting.
  if (word.empty()) return false;
  for (unsigned char c : word) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                 c == '.' || c == '/' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// One word of a crontab command: as it stands when it holds only plain
// characters, else quoted for the shell, with "%" escaped for cron (which
// would turn it into a newline).
std::string CrontabWord(const std::string& word) {
  // "%" is not a plain character, so a word that holds one always reaches the escaping below.
  if (IsPlainWord(word)) return word;
  std::string quoted = LinuxEx::ShellQuote(word);
  std::string out;
  for (char c : quoted) {
    if (c == '%') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

const std::string& GetWrapperPath() {
  static const std::string path = "/usr/lib/Corvane/Schedule/schedwrapper";
  return path;
}

// The present path has no space, so the result equals GetWrapperPath().
std::string GetEscapedWrapperPath() {
  std::string out;
  for (char c : GetWrapperPath()) {
    if (c == ' ') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// On failure `word` keeps its old value; the one-argument overload starts from an empty string and
// so returns an empty one.
bool IntegerModeToString(uint32_t mode, std::string& word) {
  if (mode >= kModeCount) {
    SchedLog(30, kLogScheduler, 0, "%s:%s:Incorrect mode %d.", kTag, "IntegerModeToString", static_cast<int>(mode));
    return false;
  }
  word = kModeWords[mode];
  return true;
}

std::string IntegerModeToString(uint32_t mode) {
  std::string word;
  IntegerModeToString(mode, word);
  return word;
}

// `mode` is written only on a match, so a failed lookup leaves the caller's value as it was.
bool StringModeToInteger(const std::string& word, uint32_t& mode) {
  for (uint32_t i = 0; i < kModeCount; ++i) {
    if (word == kModeWords[i]) {
      mode = i;
      return true;
    }
  }
  SchedLog(30, kLogScheduler, 0, "%s:%s:Incorrect mode %s.", kTag, "StringModeToInteger", word.c_str());
  return false;
}

std::string ObtainParameter(const std::string& command, char letter) {
  const std::string option = std::string("-") + letter + " ";
  size_t found = command.rfind(option);
  if (found == std::string::npos) {
    SchedLog(30, kLogScheduler, 0, "%s:%s:Unable to obtain %c parameter", kTag, "ObtainParameter", letter);
    return {};
  }
  // The search starts on the option's own dash, whose leading space lies before `found`, so it
  // can't match itself. In "-m run -i 42", 'm' has found 0, start 3 and end 6, which gives "run".
  size_t end = command.find(" -", found);
  size_t start = found + 3;
  if (end == std::string::npos) return command.substr(start);
  // With no value, as in "-m -i 5", the next " -" is at 2, before start at 3; the check keeps the
  // length from wrapping around.
  return end > start ? command.substr(start, end - start) : std::string();
}

// An out-of-range mode is stored as given, but Valid stays false and GetMode then returns an empty
// word.
WrapperCommand::WrapperCommand(uint32_t task_id, uint32_t mode, std::string session)
    : TaskId(task_id), Mode(mode), Session(std::move(session)), Valid(mode < kModeCount) {
  SchedLog(100, kLogScheduler, task_id, "%s:%s:Start.", kTag, "WrapperCommand");
}

WrapperCommand::WrapperCommand(uint32_t task_id, uint32_t mode) : WrapperCommand(task_id, mode, std::string()) {}

WrapperCommand::WrapperCommand(const std::string& line) {
  // The path is looked for unquoted anywhere in the line, after any time fields. This matches
  // GetCommand's output as long as the path holds only plain characters.
  if (line.find(GetWrapperPath()) == std::string::npos) {
    SchedLog(30, kLogScheduler, 0, "%s:%s:Incorrect wrapper command.rec=%s", kTag, "WrapperCommand", line.c_str());
    return;
  }
  std::string word = ObtainParameter(line, 'm');
  std::string id_text = ObtainParameter(line, 'i');
  // atoi stops at the first non-digit, so a newline after the id does no harm; a missing option
  // gives an empty text, hence 0, and the line is refused.
  TaskId = static_cast<uint32_t>(std::atoi(id_text.c_str()));
  if (TaskId == 0) {
    SchedLog(30, kLogScheduler, 0, "%s:%s:Incorrect wrapper command.rec=%s", kTag, "WrapperCommand", line.c_str());
    return;
  }
  Session = ObtainParameter(line, 's');
  // The word must match exactly. GetCommand puts "-m" ahead of "-i", so a newline at the end of
  // the line does not become part of it.
  Valid = StringModeToInteger(word, Mode);
  SchedLog(100, kLogScheduler, TaskId, "%s:%s:OK.", kTag, "WrapperCommand");
}

std::string WrapperCommand::GetMode() const {
  std::string word;
  if (Valid) IntegerModeToString(Mode, word);
  SchedLog(100, kLogScheduler, TaskId, "%s:%s:ret=%s", kTag, "GetMode", word.c_str());
  return word;
}

std::string WrapperCommand::GetCommand() const {
  // Mode 1 and task 42 give the path followed by " -m run -i 42".
  std::string command = CrontabWord(GetWrapperPath()) + " -m " + GetMode() + " -i " + UnsignedToString(TaskId);
  if (!Session.empty()) command += " -s " + CrontabWord(Session);
  SchedLog(100, kLogScheduler, TaskId, "%s:%s:comm=%s", kTag, "GetCommand", command.c_str());
  return command;
}

uint32_t WrapperCommand::RunInternal(bool wait, uint32_t delay, pid_t* started) const {
  SchedLog(100, kLogScheduler, TaskId, "%s:%s:Start. wait=%d, delay=%d", kTag, "RunInternal", wait ? 1 : 0,
           static_cast<int>(delay));
  if (!Valid) {
    SchedLog(30, kLogScheduler, TaskId, "%s:%s:Incorrect command.", kTag, "RunInternal");
    return 15017;
  }
  // This text serves the log messages only; what runs is `arguments`, where the session stands
  // unquoted because no shell would strip the quotes. A new option has to be added to both.
  std::string command = GetCommand();
  std::vector<std::string> arguments = {"-m", GetMode(), "-i", UnsignedToString(TaskId)};
  if (!Session.empty()) {
    arguments.push_back("-s");
    arguments.push_back(Session);
  }
  if (delay != 0) {
    command += " -w " + UnsignedToString(delay);
    arguments.push_back("-w");
    arguments.push_back(UnsignedToString(delay));
  }
  // Only marks the logged text; `detach` is what keeps the call from waiting.
  if (!wait) command += " &";
  SchedLog(30, kLogDirectRun, TaskId, "Run command '%s' directly", command.c_str());
  // The wrapper runs from its argument vector: no shell reads the command.
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram({
      .executable = GetWrapperPath(),
      .arguments = arguments,
      .detach = !wait,
  });
  if (started != nullptr) *started = r.Started() ? r.pid : 0;
  // A failed start counts as -1, so it shares the 127 result with a nonzero exit status; the log
  // keeps the actual number.
  int status = r.Started() ? r.exit_status : -1;
  if (status != 0) {
    SchedLog(30, kLogScheduler, TaskId, "%s:%s:command '%s' ret=%d", kTag, "RunInternal", command.c_str(), status);
    return 127;
  }
  return 0;
}

uint32_t WrapperCommand::RunWait(uint32_t delay) const {
  SchedLog(100, kLogScheduler, TaskId, "%s:%s:Start.", kTag, "RunWait");
  return RunInternal(true, delay);
}

uint32_t WrapperCommand::RunNoWait(uint32_t delay, pid_t* started) const {
  SchedLog(100, kLogScheduler, TaskId, "%s:%s:Start.", kTag, "RunNoWait");
  return RunInternal(false, delay, started);
}

uint32_t WrapperCommand::CreateCronEntry(const SchedulerTime& time, std::string& line) const {
  if (!time.IsValid()) {
    SchedLog(30, kLogScheduler, TaskId, "%s:%s:Incorrect time.", kTag, "CreateCronEntry");
    return 15014;
  }
  SchedulerTime local = time;
  // Cron matches its fields against local time, so the conversion is done on a copy of the
  // caller's time.
  local.ToLocal();
  const struct tm& f = local.Fields();
  // A one-time start names its day and month too: a line that fired every
  // day would outlive its task and, once the id is reused, start another.
  line = UnsignedToString(static_cast<uint32_t>(f.tm_min)) + " " + UnsignedToString(static_cast<uint32_t>(f.tm_hour)) +
         " " + UnsignedToString(static_cast<uint32_t>(f.tm_mday)) + " " +
         UnsignedToString(static_cast<uint32_t>(f.tm_mon + 1)) + " * " + GetCommand() + "\n";
  SchedLog(30, kLogScheduler, TaskId, "%s:%s:Cron entry '%s' created", kTag, "CreateCronEntry", line.c_str());
  return 0;
}

}  // namespace Scheduler
