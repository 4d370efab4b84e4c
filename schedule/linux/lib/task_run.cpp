// A task's runs. The launcher (RunTask) starts the wrapper program for one
// start and waits on a session fifo; the wrapper (ExecuteFromWrapper)
// decides, starts the command as its child, answers the launcher, waits
// for the command and records its end. Around a run: retries of failed
// runs, postponed completion, termination, simulated runs and automatic
// deletion.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "core/file/unix/fs_name.h"
#include "core/linex/create_process.h"
#include "core/linex/shell_quote.h"
#include "core/safe_close/safe_close.h"
#include "enterprise/serialize/struct_xml.h"
#include "schedule/linux/lib/cron_schedule.h"
#include "schedule/linux/lib/crontab_task.h"
#include "schedule/linux/lib/crontab_user.h"
#include "schedule/linux/lib/sched_log.h"
#include "schedule/linux/lib/sched_settings.h"
#include "schedule/linux/lib/task_names.h"
#include "schedule/linux/lib/task_values.h"
#include "schedule/linux/lib/wait_records.h"
#include "schedule/linux/lib/wrapper_command.h"

namespace Scheduler {
namespace {

constexpr const char* kTag = "Task";
constexpr const char kFinished[] = "Finished\n";
constexpr mode_t kSessionFileMode = 0600;
// How often a launcher looks whether its wrapper still lives.
constexpr int kWrapperCheckMs = 200;

// The answer holds for the moment of the call. RunTask and the others use it for an early 15000
// and still check the result of locking and loading the file afterwards.
bool IsReadable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void SleepMs(long ms) {
  // Splits the time into whole seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns. On a
  // signal nanosleep writes the unslept rest back into left, so the loop sleeps on for what
  // remains instead of starting over.
  struct timespec left {ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Fields of /proc/<pid>/stat after the command name: state, then ppid.
bool ReadProcStat(uint32_t pid, char& state, long& parent) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  SafeClose(fd);
  if (n <= 0) return false;
  buffer[n] = '\0';
  // The command name stands in parentheses and may itself hold spaces or a ')', so the scan starts
  // after the last ')' and not after the first blank. Both fields must be parsed, or the result is
  // false.
  const char* close = std::strrchr(buffer, ')');
  return close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2;
}

bool ProcessEnded(uint32_t pid) { return !IsProcessAlive(pid); }

std::string FirstArgument(uint32_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  SafeClose(fd);
  if (n <= 0) return {};
  // The arguments in cmdline are separated by NUL bytes, so cutting at the first NUL leaves
  // argv[0]. The length limit covers a first argument that fills the whole buffer without a NUL.
  // An unreadable or empty cmdline gives an empty string.
  return std::string(buffer, strnlen(buffer, static_cast<size_t>(n)));
}

// Only a process that is the task's own may be signalled: the command,
// whose parent is the recorded wrapper, or the wrapper itself. A pid
// outside 2..INT_MAX would reach a process group or every process, and a
// reused pid belongs to a stranger.
bool IsTaskProcess(uint32_t pid, bool wrapper, uint32_t recorded_wrapper) {
  if (pid < 2 || pid > static_cast<uint32_t>(INT_MAX)) return false;
  if (wrapper) return FirstArgument(pid) == GetWrapperPath();
  char state = 0;
  long parent = 0;
  // Without a recorded wrapper there is no parent to compare with, so the answer is no. A command
  // that outlived its wrapper has been given another parent by the kernel and is refused as well.
  return recorded_wrapper != 0 && ReadProcStat(pid, state, parent) && parent == static_cast<long>(recorded_wrapper);
}

// Waits up to a second for the process to end.
bool EndsWithin1s(uint32_t pid) {
  // Twenty looks 50 ms apart make up the second. The look after the loop catches a process that
  // ended during the last sleep.
  for (int i = 0; i < 20; ++i) {
    if (ProcessEnded(pid)) return true;
    SleepMs(50);
  }
  return ProcessEnded(pid);
}

void CopyStamp(TaskStamp& stamp, const CompactTime& time) {
  stamp.Time = {time.Second, time.Minute, time.Hour};
  stamp.Date.Day = time.Day;
  stamp.Date.Month = time.Month;
  SetStampYear(stamp.Date, time.Year);
  stamp.Pad = 0;
}

// One wait for the fifo to become readable, at most `ms`; 1 readable, 0
// not yet, -1 an error that ends the wait.
int WaitReadable(int fd, int ms, bool use_select) {
  int r;
  if (use_select) {
    // select changes both the set and the time limit, so they are built anew for this one wait.
    // The limit is split into seconds and microseconds: 200 ms becomes 0 s and 200000 us.
    fd_set read_set;
    FD_ZERO(&read_set);
    FD_SET(fd, &read_set);
    struct timeval limit {ms / 1000, (ms % 1000) * 1000};
    r = ::select(fd + 1, &read_set, nullptr, nullptr, &limit);
  } else {
    pollfd p{fd, POLLIN | POLLPRI, 0};
    r = ::poll(&p, 1, ms);
  }
  // For poll a hang-up counts as well as data, so a writer that opened the fifo and closed it
  // again also wakes the launcher.
  if (r >= 1) return 1;
  if (r == 0 || errno == EINTR) return 0;
  // A shortage of memory may pass, so it is reported as "not yet" after a pause of one second;
  // without the pause the caller's loop would spin.
  if (errno == ENOMEM) {
    SleepMs(1000);
    return 0;
  }
  return -1;
}

}  // namespace

// Part of the key under which the task's values (run counter, retries, delay) are read and
// written. A task without an owner uses 1, so readers and writers have to go through this method
// to meet at the same entry.
uint32_t crontab_task::UserNumber() const { return owner_ ? owner_->Uid : 1; }

const std::string& crontab_task::UserName() const {
  // The result is a reference, so the empty name for a task without an owner has to outlive the
  // call.
  static const std::string none;
  return owner_ ? owner_->UserName : none;
}

// Runs `change` on a freshly loaded record, between load and save under one lock, so that what
// other processes wrote in the meantime is kept. If locking or loading fails, `change` is not
// called and nothing is written. Returns 5 for a refused lock, otherwise the code of Load or Save.
uint32_t crontab_task::UpdateLocked(const std::function<void()>& change) {
  ScopedTaskLock lock(*this);
  if (LockTaskFile(lock, true) != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:TFile access denied: %s", kTag, "UpdateLocked", TFile.c_str());
    return 5;
  }
  uint32_t r = Load();
  if (r == 0) {
    change();
    r = Save(0);
  }
  ReleaseTaskFile(lock);
  return r;
}

// Returns true once the fifo has something to report, false on a wait error or when the wrapper is
// gone. There is no overall time limit: a wrapper that lives but stays silent, for instance while
// it waits for the task lock, is waited for. With a wrapper pid of 0 the check for a live process
// is left out.
bool crontab_task::WaitOnTaskSessionFifo(int fd, pid_t wrapper) {
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start.", kTag, "WaitOnTaskSessionFifo");
  ReadSchedulerSettings();
  const bool use_select = GetUseSelectInsteadOfPoll();
  while (true) {
    int r = WaitReadable(fd, kWrapperCheckMs, use_select);
    if (r == 1) return true;
    if (r < 0) {
      SchedLog(100, kLogScheduler, id_, "%s:%s:Fail, fd=%d, %d.", kTag, "WaitOnTaskSessionFifo", fd, errno);
      return false;
    }
    // A wrapper that ended without a word never answers: the last look
    // catches an answer written just before it ended.
    if (wrapper > 0 && !IsProcessAlive(static_cast<uint32_t>(wrapper))) {
      if (WaitReadable(fd, 0, use_select) == 1) return true;
      SchedLog(30, kLogScheduler, id_, "%s:%s:Wrapper %d ended without an answer.", kTag, "WaitOnTaskSessionFifo",
               static_cast<int>(wrapper));
      return false;
    }
  }
}

// Returns the wrapper's answer, which comes when the command has started or the start was turned
// down, not when the command ends. Failures on the launcher's own side give 15000 for an
// unreadable task file, 5 for the lock or the fifo, 126 for no wrapper program, 127 for no answer
// and 2 for an unreadable answer.
uint32_t crontab_task::RunTask(uint32_t mode) {
  if (!IsReadable(TFile)) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:File not found: %s", kTag, "RunTask", TFile.c_str());
    return 15000;
  }
  SchedLog(30, kLogScheduler, id_, "%s:%s:Launch task", kTag, "RunTask");
  ScopedTaskLock lock(*this);
  if (LockTaskFile(lock, true) != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:File access denied: %s", kTag, "RunTask", TFile.c_str());
    return 5;
  }
  if (::access(GetWrapperPath().c_str(), F_OK) != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Schedwrapper not found", kTag, "RunTask");
    return 126;
  }
  // The order matters: the command line carries the session id, so the id comes first, and the
  // fifo has to exist before the wrapper starts, since the wrapper opens it without waiting and
  // gives up if it is not there.
  CreateSessionId();
  WrapperCommand command(id_, mode, SessionId);
  if (CreateTaskSessionFifo() != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Can't create fifo.", kTag, "RunTask");
    return 5;
  }
  uint32_t result;
  pid_t wrapper = 0;
  uint32_t r = command.RunNoWait(0, &wrapper);
  if (r != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Exec Error", kTag, "RunTask");
    ReleaseTaskFile(lock);
    result = r;
  } else {
    SchedLog(100, kLogScheduler, id_, "%s:%s:Open fifo %s", kTag, "RunTask", SessionFifo.c_str());
    // O_NONBLOCK lets the open return although no writer exists yet. A blocking open would wait
    // for the wrapper while this process holds the task lock the wrapper needs, and neither would
    // get on.
    int fd = ::open(SessionFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      SchedLog(30, kLogScheduler, id_, "%s:%s:Can't open session fifo %s.", kTag, "RunTask", SessionFifo.c_str());
      ReleaseTaskFile(lock);
      result = 5;
    } else {
      // The wrapper needs the lock; it cannot answer before the fifo is
      // open for reading here.
      ReleaseTaskFile(lock);
      SchedLog(100, kLogScheduler, id_, "%s:%s:Waiting on fifo %s.", kTag, "RunTask", SessionFifo.c_str());
      const bool answered = WaitOnTaskSessionFifo(fd, wrapper);
      SafeClose(fd);
      SchedLog(100, kLogScheduler, id_, "%s:%s:fifo %s ready.", kTag, "RunTask", SessionFifo.c_str());
      if (!answered) {
        result = 127;
      } else {
        TaskSessionData session{0};
        // The fifo merely wakes the launcher; the code itself is in the session file, which
        // NotifySession writes before it writes to the fifo.
        if (LoadStructFromXmlFile(&session, kSessionTable, FsNameToUnicode(SessionFile).c_str()) != kStructFileOk) {
          SchedLog(30, kLogScheduler, id_, "%s:%s:Can't read session file %s.", kTag, "RunTask", SessionFile.c_str());
          result = 2;
        } else {
          result = session.RetCode;
        }
      }
    }
  }
  SchedLog(100, kLogScheduler, id_, "%s:%s:Deleting files: %s %s", kTag, "RunTask", SessionFile.c_str(),
           SessionFifo.c_str());
  ::unlink(SessionFile.c_str());
  ::unlink(SessionFifo.c_str());
  // The session is over and its files are gone, so the object forgets it; a later NotifySession on
  // the same object then finds no session to answer.
  has_session_ = false;
  session_answered_ = false;
  SessionId.clear();
  SessionFile.clear();
  SessionFifo.clear();
  // The wrapper has changed the record in the meantime, so the state is read anew before it is
  // used. Type is set in memory here and not saved by this method.
  GetTaskInfo();
  uint8_t state = Task ? Task->ReadOnly.State : STATE_IDLE;
  if (Task) Task->Type = state == STATE_WAITING ? 7 : 0;
  SchedLog(30, kLogScheduler, id_, "%s:%s:ret=%d state=%d", kTag, "RunTask", static_cast<int>(result), state);
  return result;
}

// Gives the launcher its answer, at most once per session, and returns `code` unchanged so that
// callers can write "return NotifySession(...)". With `save` the code also goes into LastError on
// disk, so a caller passes true while it holds the task lock and has a loaded record.
uint32_t crontab_task::NotifySession(uint32_t code, bool save) {
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start, code=%ld, save=%d.", kTag, "NotifySession", static_cast<long>(code),
           save ? 1 : 0);
  if (save && Task != nullptr) {
    Task->ReadOnly.LastError = code;
    SchedLog(100, kLogScheduler, id_, "%s:%s:Start save, code=%ld.", kTag, "NotifySession", static_cast<long>(code));
    (void)Save(kStampLastTried);
  }
  if (has_session_ && !session_answered_) {
    // Set before the fifo is opened, so an attempt that finds no reader counts as the answer too
    // and is not repeated by ExecuteFromWrapper.
    session_answered_ = true;
    SchedLog(100, kLogScheduler, id_, "%s:%s:Open fifo %s.", kTag, "NotifySession", SessionFifo.c_str());
    // Without a reader the launcher is gone: never block on its fifo.
    int fd = ::open(SessionFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      SchedLog(30, kLogScheduler, id_, "%s:%s:No fifo %s.", kTag, "NotifySession", SessionFifo.c_str());
      return code;
    }
    TaskSessionData session{code};
    // Written before the fifo: the launcher reads this file as soon as it wakes and would
    // otherwise find it absent or half written.
    SaveStructToXmlFile(&session, kSessionTable, FsNameToUnicode(SessionFile).c_str(), kSessionFileMode);
    SchedLog(30, kLogScheduler, id_, "%s:%s:Sending message to fifo %s.", kTag, "NotifySession", SessionFifo.c_str());
    ssize_t ignored = ::write(fd, kFinished, sizeof kFinished - 1);
    (void)ignored;
    SafeClose(fd);
  }
  SchedLog(100, kLogScheduler, id_, "%s:%s:End, code=%ld.", kTag, "NotifySession", static_cast<long>(code));
  return code;
}

// Sets the object up for one request in the wrapper process. Api and Task point into the caller's
// buffer and still do so after the return, so the buffer must live as long as this object is used.
// in_wrapper_ makes TaskCompleted carry out counted runs in this process, and wrapper_mode_ gives
// those runs their mode.
uint32_t crontab_task::ExecuteFromWrapper(uint32_t mode, int32_t& exit_code, task_api* buffer) {
  std::memset(buffer, 0, sizeof(task_api));
  Api = buffer;
  Task = &buffer->Task;
  in_wrapper_ = true;
  wrapper_mode_ = mode;
  uint32_t r = ExecuteFromWrapperSteps(mode, exit_code);
  // Whatever ended the request, the launcher hears of it once.
  if (has_session_ && !session_answered_) NotifySession(r, false);
  in_wrapper_ = false;
  return r;
}

// Decides whether this start may run, runs the command and records its end. The checks go from
// those that need no record to those that depend on state, and the order decides which code the
// launcher gets and whether LastError is changed.
uint32_t crontab_task::ExecuteFromWrapperSteps(uint32_t mode, int32_t& exit_code) {
  const std::string word = IntegerModeToString(mode);
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start. mode=%d, %s, sess %s", kTag, "ExecuteFromWrapper",
           static_cast<int>(mode), word.c_str(), has_session_ ? SessionId.c_str() : "---");
  if (!IsRegularFile(TFile)) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:File not found: %s", kTag, "ExecuteFromWrapper", TFile.c_str());
    // A line left behind for a task that is gone would start whatever
    // task takes its id next.
    if (owner_ != nullptr) (void)CancelSchedule(UserName(), id_);
    return NotifySession(15000, false);
  }
  ScopedTaskLock lock(*this);
  if (LockTaskFile(lock, true) != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:TFile access denied: %s", kTag, "ExecuteFromWrapper", TFile.c_str());
    return 5;
  }
  uint32_t r = Load();
  if (r != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Load error %u", kTag, "ExecuteFromWrapper", r);
    return NotifySession(r, false);
  }
  TaskReadOnly& ro = Task->ReadOnly;
  // Set before the checks so that a refusal saved by NotifySession also records what kind of start
  // it was. The skip test and the ?RunMode? text in CheckRunParameters use it later.
  ro.LastTryType = TryTypeOfMode(mode);
  // For such a task the run-mode line is taken out of the schedule before anything else is
  // decided. If it cannot be removed, the start is given up, and the line stays to start the task
  // again.
  if (mode == kModeRun && (Task->FlagsEx & TASK_EX_AFTER_TASK)) {
    r = CancelSchedule(UserName(), id_, kModeRun);
    if (r != 0) {
      SchedLog(10, kLogFollowUp, id_, "Can't cancel task scheduling. code=%ld", static_cast<long>(r));
      return r;
    }
  }
  // A start that meets a busy task is counted, and TaskCompleted makes up for it: two starts
  // during one run leave a counter of 2 and lead to two more runs. This has to come before the
  // plain state check below, which would refuse the start and save 15001. The lock held here keeps
  // two wrappers from counting the same number.
  if (ro.State != STATE_IDLE && (Task->FlagsEx & TASK_EX_COUNT_RUNS)) {
    uint32_t counter = 0;
    ReadTaskValueUInt(kValueRunCounter, UserNumber(), id_, counter, 0);
    WriteTaskValueUInt(kValueRunCounter, UserNumber(), id_, counter + 1);
    SchedLog(30, kLogScheduler, id_, "%s:%s:Already running.", kTag, "ExecuteFromWrapper");
    return 15001;
  }
  if (!CheckModeAndFlags(mode)) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Incorrect mode %s, flags=%lx", kTag, "ExecuteFromWrapper", word.c_str(),
             static_cast<unsigned long>(Task->Flags));
    return NotifySession(87, true);
  }
  SchedLog(30, kLogScheduler, id_, "%s:%s:CheckModeAndFlags OK", kTag, "ExecuteFromWrapper");
  // The cron line can fire at times the task's own rules exclude, and CanRunNow has the last word
  // for cron starts. Such a start is no error of the task, so LastError is left alone.
  if (mode == kModeCron && !CanRunNow()) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Fake run.", kTag, "ExecuteFromWrapper");
    return NotifySession(15014, false);
  }
  if (ro.State != STATE_IDLE) {
    SchedLog(100, kLogScheduler, id_, "%s:%s:Already running.", kTag, "ExecuteFromWrapper");
    return NotifySession(15001, true);
  }
  // Lets one start in SkipCount + 1 through. With SkipCount 2 the count goes to 1 and 2, which are
  // skipped, then to 3, where 3 % 3 is 0: the task runs and the count returns to 0. Widening
  // before the addition keeps a 32-bit maximum from wrapping to a zero divisor. Explicit starts
  // neither skip nor count.
  if ((Task->FlagsEx & TASK_EX_SKIP_RUNS) && ro.LastTryType != kTryExplicitRun) {
    Task->RunSkipCount += 1;
    if (Task->RunSkipCount % (static_cast<uint64_t>(Task->SkipCount) + 1) != 0) {
      (void)Save(0);
      SchedLog(30, kLogScheduler, id_, "%s:%s:INCORRECT_STATE. RunSkipCount=%d SkipCount=%d", kTag,
               "ExecuteFromWrapper", static_cast<int>(Task->RunSkipCount), static_cast<int>(Task->SkipCount));
      return 15006;
    }
    Task->RunSkipCount = 0;
    (void)Save(0);
    SchedLog(30, kLogScheduler, id_, "%s:%s:RunSkipCount=%d SkipCount=%d", kTag, "ExecuteFromWrapper",
             static_cast<int>(Task->RunSkipCount), static_cast<int>(Task->SkipCount));
  }
  // Records the wrapper before TryRun, so that TerminateTaskWrapper can find it while the task
  // waits for its conditions. The child is 0 until the command starts, and TerminateTask then
  // reports that there is no process.
  UpdateInternalData(static_cast<uint32_t>(::getpid()), 0);
  SchedLog(100, kLogScheduler, id_, "%s:%s:Try to run task", kTag, "ExecuteFromWrapper");
  r = TryRun(lock);
  if (r != 0) {
    SchedLog(100, kLogScheduler, id_, "%s:%s:Try run ret=%u", kTag, "ExecuteFromWrapper", r);
    // Blocked by conditions: the request itself succeeded; the reason is
    // in LastTryFailFlags.
    const bool locked = held_lock_ == &lock;
    return NotifySession(r == 87 ? 0 : r, locked);
  }
  // The start has been granted, so the schedule line that would repeat it is removed: the delay
  // line or, for a task without a maximum delay, the retry line.
  uint32_t cancel = 0;
  if (Task->FlagsEx & TASK_EX_MAX_DELAY) {
    cancel = CancelSchedule(UserName(), id_, kModeDelay);
    // The deadline belonged to this start; the next one gets its own.
    if (cancel == 0) WriteTaskValueUInt64(kValueMaxDelayTime, UserNumber(), id_, 0);
  } else if (Task->FlagsEx & TASK_EX_CRON_RETRIES) {
    cancel = CancelSchedule(UserName(), id_, kModeRetry);
  }
  if (cancel != 0) {
    SchedLog(10, kLogFollowUp, id_, "Can't cancel task scheduling. ret=%ld", static_cast<long>(cancel));
    // TryRun left the task holding its mutexes; a start that ends here has to give them back, or
    // other tasks would go on waiting for them.
    PutMutexes();
    ro.State = STATE_IDLE;
    return NotifySession(cancel, true);
  }
  // RunCommand saves the record before a child exists, and that save must not show a task that
  // waits or runs. It sets STATE_RUNNING itself once there is a process.
  ro.State = STATE_IDLE;
  SchedLog(100, kLogScheduler, id_, "%s:%s:TryRun OK", kTag, "ExecuteFromWrapper");
  r = RunCommand(lock, mode, exit_code);
  // A negative exit code after success means that the task was postponed: RunCommand then leaves
  // exit_code untouched. The variable therefore has to come in negative, or a postponed task would
  // be recorded as completed.
  if (r == 0 && exit_code >= 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Before TaskCompleted exitCode=%d", kTag, "ExecuteFromWrapper", exit_code);
    r = TaskCompleted(lock, static_cast<uint32_t>(exit_code));
    if (r != 0)
      SchedLog(30, kLogScheduler, id_, "%s:%s:TaskCompleted processing error. ret=%d", kTag, "ExecuteFromWrapper",
               static_cast<int>(r));
  }
  // Done before the error return so that a failed run gives them up too. RunCommand has already
  // released them on some of its error paths, so these calls can be the second ones.
  PutServers();
  PutMutexes();
  if (r != 0) return r;
  UpdateInternalData(0, 0);
  // CheckAutoDelete may sleep for up to 119 seconds before it deletes, and other processes should
  // not be shut out of the task for that time.
  ReleaseTaskFile(lock);
  CheckAutoDelete();
  SchedLog(30, kLogScheduler, id_, "%s:%s:OK. exitCode=%d", kTag, "ExecuteFromWrapper", exit_code);
  return 0;
}

// Starts the command and waits for its end. The caller holds `lock`; it is given up while the
// command runs and taken again afterwards, so on return the caller must not assume that it is
// held. exit_code is set when the command ended normally for the scheduler, and left alone on
// errors and for a postponed task.
uint32_t crontab_task::RunCommand(flockhelper& lock, uint32_t mode, int32_t& exit_code) {
  std::string command;
  uint32_t r = CheckRunParameters(command, mode == kModeRetry);
  if (r != 0) {
    SchedLog(100, kLogScheduler, id_, "%s:%s:CheckRunParameters ret=%u", kTag, "ExecuteFromWrapper", r);
    PutMutexes();
    // 15018, a program that does not exist, is kept out of LastError and is not answered here; for
    // the first run ExecuteFromWrapper passes it to the launcher. Other codes are saved and
    // answered at once.
    if (r != 15018) {
      NotifySession(r, true);
    } else {
      // The command cannot start: the task goes back to idle on disk.
      (void)Save(0);
    }
    return r;
  }
  SchedLog(100, kLogScheduler, id_, "%s:%s:CheckRunParameters OK", kTag, "ExecuteFromWrapper");
  RegisterServers(Task->Servers);
  SchedLog(30, kLogScheduler, id_, "%s:%s:Do exec for <<%s>>.", kTag, "ExecuteFromWrapper", command.c_str());
  TaskReadOnly& ro = Task->ReadOnly;
  // A provisional failure, saved before the start. If the wrapper dies before RecordCompletion
  // writes the real code, the record shows 1 and not the result of an earlier run.
  ro.Last.ExitCode = 1;
  (void)Save(kStampLastTried);
  pid_t child = LinuxEx::StartProcess(command.c_str(), false, nullptr, nullptr, nullptr);
  if (child < 0) {
    ro.State = STATE_IDLE;
    (void)Save(0);
    NotifyWaiters(kEventStartFailed, static_cast<uint32_t>(-1));
    PutServers();
    PutMutexes();
    SchedLog(30, kLogScheduler, id_, "%s:%s:Exec Error", kTag, "ExecuteFromWrapper");
    return NotifySession(127, true);
  }
  SchedLog(30, kLogScheduler, id_, "%s:%s:Exec OK", kTag, "ExecuteFromWrapper");
  // The pid and the running state are on disk before waiters and launcher are told, so whoever
  // looks at the task after the message finds it running. UpdateInternalData then gives
  // TerminateTask the child's pid.
  ro.ProcessId = static_cast<uint32_t>(child);
  ro.State = STATE_RUNNING;
  (void)Save(kStampLastRun);
  NotifyWaiters(kEventStarted, 0);
  UpdateInternalData(static_cast<uint32_t>(::getpid()), static_cast<uint32_t>(child));
  // Tells the launcher that the command has started and clears LastError. In a counted run the
  // session has been answered already, so just the save takes effect.
  NotifySession(0, true);
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start notify waiters", kTag, "ExecuteFromWrapper");
  // Others reach the task while the command runs (state, postpone,
  // terminate).
  ReleaseTaskFile(lock);
  int status = 0;
  // A signal to the wrapper interrupts the wait; without the loop the command would be taken for
  // finished while it still runs.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  SchedLog(30, kLogScheduler, id_, "%s:%s:Finished pid=%d status=%d", kTag, "ExecuteFromWrapper",
           static_cast<int>(child), status);
  if (LockTaskFile(lock, true) != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:TFile access denied: %s", kTag, "ExecuteFromWrapper", TFile.c_str());
    return 5;
  }
  // The task may have been changed or postponed while it was unlocked, so the state is taken from
  // disk again. `ro` was bound before and is used below, so Load has to fill the same record.
  r = Load();
  if (r != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Load error. ret=%d", kTag, "ExecuteFromWrapper", static_cast<int>(r));
    return r;
  }
  // A postponed task is completed later, by whoever postponed it.
  if (ro.State == STATE_POSTPONED) return 0;
  if (ro.State != STATE_RUNNING)
    SchedLog(30, kLogScheduler, id_, "%s:%s:Error. %d != RUNNING", kTag, "ExecuteFromWrapper", ro.State);
  // A command that exits with 3 gives 3. One ended by a signal, for instance by TerminateTask, has
  // no exit code of its own and counts as failure 1.
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  return 0;
}

// Changes the working directory of the whole process, which the command inherits when it is
// started. An empty directory means that the current one is kept. Returns 87 for a name that
// cannot be converted and 2 for a directory that cannot be entered.
uint32_t crontab_task::CheckSetExecDir(const std::u16string& directory) {
  if (directory.empty()) {
    SchedLog(100, kLogScheduler, id_, "%s:%s:Dir empty.", kTag, "CheckSetExecDir");
    return 0;
  }
  std::string path = UnicodeToFsName(directory);
  if (path.empty()) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Dir name convert fail.", kTag, "CheckSetExecDir");
    return 87;
  }
  if (::chdir(path.c_str()) != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:chdir error. %s", kTag, "CheckSetExecDir", path.c_str());
    return 2;
  }
  return 0;
}

// Builds the shell line for RunCommand from directory, program and arguments, with substitutions
// expanded in all three. It also changes the working directory as a side effect, so it belongs
// right before a start and is no mere check.
uint32_t crontab_task::CheckRunParameters(std::string& command, bool retry) {
  const std::u16string dir_source = TaskText(Task->ExecDir);
  std::u16string dir;
  uint32_t r = ExpandSubstitutions(dir_source.c_str(), dir, 0);
  if (r != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:GetSubstitute for ExecDir <<%s>> error.", kTag, "CheckRunParameters",
             UnicodeToFsName(dir_source).c_str());
    return r;
  }
  // Comes before the program is looked up: a relative program path is then resolved against
  // ExecDir, the same directory the command will start in.
  r = CheckSetExecDir(dir);
  if (r != 0) return r;
  const std::u16string cmd_source = TaskText(Task->ExecCmd);
  std::u16string cmd;
  r = ExpandSubstitutions(cmd_source.c_str(), cmd, 0);
  if (r != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:GetSubstitute for ExecCmd <<%s>> error.", kTag, "CheckRunParameters",
             UnicodeToFsName(cmd_source).c_str());
    return r;
  }
  const std::u16string marker = u"?RunMode?";
  const std::string kind = std::to_string(Task->ReadOnly.LastTryType);
  // Replaces the marker after the expansion, so one that a substitution brought in is covered too.
  // With LastTryType 2, "-m ?RunMode?" becomes "-m 2". The search goes on behind the inserted
  // digits.
  for (size_t at = cmd.find(marker); at != std::u16string::npos; at = cmd.find(marker, at + kind.size()))
    cmd.replace(at, marker.size(), std::u16string(kind.begin(), kind.end()));
  const std::u16string app_source = TaskText(Task->ExecApp);
  std::u16string app;
  r = ExpandSubstitutions(app_source.c_str(), app, 0);
  if (r != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:GetSubstitute \"%s\" error %ld.", kTag, "CheckRunParameters",
             UnicodeToFsName(app_source).c_str(), static_cast<long>(r));
    return r;
  }
  const std::string app_path = UnicodeToFsName(app);
  struct stat st;
  // Checks that the path exists, not that it can be executed. The code 15018 is kept apart from
  // the others because RunCommand treats it differently.
  if (app_path.empty() || ::stat(app_path.c_str(), &st) != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:stat \"%s\" errno %d.", kTag, "CheckRunParameters", app_path.c_str(),
             app_path.empty() ? ENOENT : errno);
    return 15018;
  }
  if (cmd.empty() && app.empty()) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Empty command.", kTag, "CheckRunParameters");
    return 87;
  }
  // ExecCmd is shell text its owner wrote; the program path is one word
  // whatever it holds.
  std::string narrow = cmd.empty() ? std::string() : UnicodeToFsName(cmd);
  // Text that was not empty but converts to nothing is a failed conversion. Without this check the
  // program would start without its arguments.
  if (!cmd.empty() && narrow.empty()) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Convert error.", kTag, "CheckRunParameters");
    return 87;
  }
  // The arguments follow unquoted, so the shell splits and expands them. A retry start adds "
  // /retry" at the end, which lets the command tell it from a first run.
  command = LinuxEx::ShellQuote(app_path) + " " + narrow;
  if (retry) command += " /retry";
  SchedLog(100, kLogScheduler, id_, "%s:%s:ret %s.", kTag, "CheckRunParameters", command.c_str());
  return 0;
}

// Writes the end of one run into the record and saves it. The caller holds the lock and has loaded
// the record. TaskCompleted calls it for the finished run and again for the counted runs that
// follow.
uint32_t crontab_task::RecordCompletion(uint32_t exit_code) {
  TaskReadOnly& ro = Task->ReadOnly;
  ro.LastError = 0;
  ro.ProcessId = 0;
  ro.State = STATE_IDLE;
  ro.Last.ExitCode = exit_code;
  // Sets the exit time first, since a successful run is copied as a whole into PreviousSuccessful
  // and the copy has to include it. An exit date outside 1..31 and 1..12 is not a set date, and
  // the older successful run is then kept.
  UpdateTimes(kStampLastExit);
  const TaskDate& end = ro.Last.Exit.Date;
  if (end.Day >= 1 && end.Day <= 31 && end.Month >= 1 && end.Month <= 12 && exit_code == 0)
    ro.PreviousSuccessful = ro.Last;
  Task->Flags |= TASK_FLAG_EXECUTED;
  // Marks a one-time task as ready for deletion; CheckAutoDelete then deletes it without the
  // delay.
  if ((Task->Flags & TASK_FLAG_AUTODELETE) && (Task->Flags & TASK_FLAG_ONCE)) ro.Flags |= 0x1;
  uint32_t r = Save(0);
  // Comes after the save, so that a waiter that wakes and reads the file sees the completed run.
  NotifyWaiters(kEventCompleted, exit_code);
  return r;
}

// Records the finished run and then works off the starts that were counted while it ran. The
// caller holds `lock` with a freshly loaded record. Counted runs follow in this process if it is a
// wrapper, otherwise through a new wrapper.
uint32_t crontab_task::TaskCompleted(flockhelper& lock, uint32_t exit_code) {
  RecordCompletion(exit_code);
  const uint32_t user = UserNumber();
  uint32_t counter = 0;
  ReadTaskValueUInt(kValueRunCounter, user, id_, counter, 0);
  if (counter != 0 && !in_wrapper_) {
    // Not a wrapper (a postponed run completed, a simulated run): a new
    // wrapper start carries out the counted run; it counts on from there.
    WriteTaskValueUInt(kValueRunCounter, user, id_, counter - 1);
    (void)WrapperCommand(id_, kModeRun).RunNoWait(0);
    counter = 0;
  }
  if (counter != 0) {
    // The run's own mutexes go first: the counted run takes them again.
    PutServers();
    PutMutexes();
  }
  // Each round takes one start off the stored counter before it tries the run, so a run that is
  // refused is used up and cannot repeat forever. The loop ends when the lock is no longer held,
  // since record and counter may then be changed by others.
  while (counter != 0 && held_lock_ == &lock) {
    WriteTaskValueUInt(kValueRunCounter, user, id_, counter - 1);
    uint32_t r = TryRun(lock);
    if (r == 0) {
      Task->ReadOnly.State = STATE_IDLE;
      int32_t code = -1;
      r = RunCommand(lock, wrapper_mode_, code);
      PutServers();
      PutMutexes();
      // Ends the loop on an error or when the counted run was postponed, which leaves the code at
      // -1. The remaining count stays stored, and the completion of the postponed run takes it up.
      if (r != 0 || code < 0) break;
      RecordCompletion(static_cast<uint32_t>(code));
    }
    // Starts during the counted run add to the counter.
    ReadTaskValueUInt(kValueRunCounter, user, id_, counter, 0);
  }
  // However the counted runs went, the task is not left waiting.
  if (Task->ReadOnly.State == STATE_WAITING) Task->ReadOnly.State = STATE_IDLE;
  uint32_t r = Save(0);
  if (r != 0) SchedLog(30, kLogScheduler, id_, "%s:%s:Save error. ret=%d", kTag, "TaskCompleted", static_cast<int>(r));
  SchedLog(100, kLogScheduler, id_, "%s:%s:OK.", kTag, "TaskCompleted");
  return r;
}

// Decides after a run whether a failed task is to be tried again, and returns true if so. Any
// other exit code resets the retries and removes the retry line. For tasks with
// TASK_EX_CRON_RETRIES it also schedules the retry; for others the result is all the caller gets.
// UpdateLocked takes the lock for each change of the record.
bool crontab_task::RetryFailedTask(uint32_t exit_code) {
  if (deleted_ || Task == nullptr) return false;
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start. exitCode=%d.", kTag, "RetryFailedTask", static_cast<int>(exit_code));
  const uint32_t user = UserNumber();
  if (!IsFailureExitCode(exit_code)) {
    UpdateLocked([&] { Task->ReadOnly.TaskFailedRetriesLeft = 0; });
    WriteTaskValueUInt(kValueRetriesLeft, user, id_, 0);
    SchedLog(100, kLogScheduler, id_, "%s:%s:Code OK. %d, TaskFailedRetriesLeft=0", kTag, "RetryFailedTask",
             static_cast<int>(exit_code));
    (void)CancelSchedule(UserName(), id_, kModeRetry);
    return false;
  }
  uint32_t max = 0, left = 0, interval = 0;
  ReadTaskValueUInt(kValueRetriesMax, user, id_, max, 0);
  ReadTaskValueUInt(kValueRetriesLeft, user, id_, left, 0);
  ReadTaskValueUInt(kValueRetryInterval, user, id_, interval, 0);
  SchedLog(100, kLogScheduler, id_, "%s:%s:RetriesLeft=%d Max=%d Interval=%d", kTag, "RetryFailedTask",
           static_cast<int>(left), static_cast<int>(max), static_cast<int>(interval));
  // The stored value counts up with each failure, while TaskFailedRetriesLeft in the record shows
  // what remains. With a maximum of 3 and a stored 1, used is 2, allowed is 4 and 2 remain open.
  // The sums are 64 bits wide so that adding 1 to the largest 32-bit value does not give 0.
  const uint64_t used = static_cast<uint64_t>(left) + 1;
  const uint64_t allowed = static_cast<uint64_t>(max) + 1;
  const bool retry = used <= allowed;
  const uint32_t open = retry ? static_cast<uint32_t>(allowed - used) : 0;
  UpdateLocked([&] { Task->ReadOnly.TaskFailedRetriesLeft = open; });
  if (!retry) {
    WriteTaskValueUInt(kValueRetriesLeft, user, id_, 0);
    (void)CancelSchedule(UserName(), id_, kModeRetry);
    SchedLog(30, kLogScheduler, id_, "%s:%s:NextRetry=%d", kTag, "RetryFailedTask", 0);
    return false;
  }
  WriteTaskValueUInt(kValueRetriesLeft, user, id_, static_cast<uint32_t>(used));
  if (Task->FlagsEx & TASK_EX_CRON_RETRIES) {
    uint32_t r = Schedule(UserName(), id_, kModeRetry, interval);
    if (r != 0) {
      SchedLog(30, kLogScheduler, id_, "%s:%s:Can't schedule retry of the failed task. ret=%ld", kTag,
               "RetryFailedTask", static_cast<long>(r));
      return false;
    }
  }
  SchedLog(30, kLogScheduler, id_, "%s:%s:NextRetry=%d", kTag, "RetryFailedTask", 1);
  return true;
}

// Sets the remaining retries in the record to 0 and raises the stored count to the maximum. The
// stored value is written after the record, so a failed update leaves both as they were.
uint32_t crontab_task::CancelRetries() {
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start.", kTag, "CancelRetries");
  uint32_t max = 0;
  ReadTaskValueUInt(kValueRetriesMax, UserNumber(), id_, max, 0);
  // A task that cannot be read is not written: the save would replace it
  // with an empty record.
  uint32_t r = UpdateLocked([&] { Task->ReadOnly.TaskFailedRetriesLeft = 0; });
  if (r != 0) return r;
  return WriteTaskValueUInt(kValueRetriesLeft, UserNumber(), id_, max);
}

// Turns a running task into a postponed one. The wrapper sees this state when the command has
// ended and leaves the completion to CompletePostponedTask. In any other state the result is 15006
// and nothing is written; a failed Load passes its own code on.
uint32_t crontab_task::PostponeTask() {
  uint32_t r = 15006;
  ScopedTaskLock lock(*this);
  if (Api == nullptr) {
    r = kTaskNoRecord;
  } else if (LockTaskFile(lock, true) != 0) {
    r = 5;
  } else if ((r = Load()) == 0) {
    if (Task->ReadOnly.State == STATE_RUNNING) {
      Task->ReadOnly.State = STATE_POSTPONED;
      r = Save(0);
    } else {
      r = 15006;
    }
  }
  ReleaseTaskFile(lock);
  SchedLog(100, kLogScheduler, id_, "%s:%s:ret=%d.", kTag, "PostponeTask", static_cast<int>(r));
  return r;
}

// Ends a postponed run with the exit code the caller supplies. It takes the same path as a normal
// end, TaskCompleted and then CheckAutoDelete, with the lock released between the two because the
// deletion may be delayed.
uint32_t crontab_task::CompletePostponedTask(uint32_t exit_code) {
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start. exitCode=%d.", kTag, "CompletePostponedTask",
           static_cast<int>(exit_code));
  if (Api == nullptr) return kTaskNoRecord;
  ScopedTaskLock lock(*this);
  if (LockTaskFile(lock, true) != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:TFile access denied: %s", kTag, "CompletePostponedTask", TFile.c_str());
    return 5;
  }
  uint32_t r = Load();
  if (r != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Load error. ret=%d", kTag, "CompletePostponedTask", static_cast<int>(r));
    return r;
  }
  // The state on disk decides: a caller's copy may be old.
  if (Task->ReadOnly.State != STATE_POSTPONED) {
    r = 15006;
  } else {
    r = TaskCompleted(lock, exit_code);
    if (r != 0) {
      SchedLog(30, kLogScheduler, id_, "%s:%s:TaskCompleted ret=%d", kTag, "CompletePostponedTask", static_cast<int>(r));
      return r;
    }
    ReleaseTaskFile(lock);
    CheckAutoDelete();
  }
  SchedLog(100, kLogScheduler, id_, "%s:%s:ret=%d", kTag, "CompletePostponedTask", static_cast<int>(r));
  return r;
}

// Ends the command or, with kill_wrapper, the wrapper itself, using the pids that
// UpdateInternalData recorded. It does not change the task record: when a command is ended, its
// wrapper sees that and records the completion. Returns 0 once the process is gone, 15000 if there
// is none to end and 5 if it survives.
uint32_t crontab_task::TerminateTask(bool kill_wrapper) {
  if (!IsReadable(TFile)) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:File not found: %s", kTag, "TerminateTask", TFile.c_str());
    return 15000;
  }
  ScopedTaskLock lock(*this);
  if (LockTaskFile(lock, false) != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:File access denied: %s", kTag, "TerminateTask", TFile.c_str());
    return 5;
  }
  if (!IsRegularFile(IDataFile)) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:File not found: %s", kTag, "TerminateTask", IDataFile.c_str());
    return 2;
  }
  uint32_t wrapper = 0, child = 0;
  ReadInternalData(wrapper, child);
  SchedLog(100, kLogScheduler, id_, "%s:%s:wrappid = %u, taskpid = %u", kTag, "TerminateTask", wrapper, child);
  const uint32_t pid = kill_wrapper ? wrapper : child;
  if (pid == 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:No process.", kTag, "TerminateTask");
    return 15000;
  }
  // The recorded pids may be older than the processes that now bear them, so ownership is checked
  // right before the signal.
  if (!IsTaskProcess(pid, kill_wrapper, wrapper)) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Pid %u is not the task's.", kTag, "TerminateTask", pid);
    return 15000;
  }
  SchedLog(100, kLogScheduler, id_, "%s:%s:Trying to kill task with pid=%u", kTag, "TerminateTask", pid);
  ::kill(static_cast<pid_t>(pid), SIGHUP);
  // SIGHUP gives the process a second to finish by itself; SIGKILL, which it cannot catch, follows
  // if it has not. The second wait leaves the kernel time to remove it before the final check.
  if (!EndsWithin1s(pid)) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    EndsWithin1s(pid);
  }
  if (ProcessEnded(pid)) {
    NotifyWaiters(kEventTerminated, 0);
    SchedLog(30, kLogScheduler, id_, "%s:%s:Killed pid=%u", kTag, "TerminateTask", pid);
    return 0;
  }
  SchedLog(30, kLogScheduler, id_, "%s:%s:Can't kill pid=%u", kTag, "TerminateTask", pid);
  return 5;
}

uint32_t crontab_task::TerminateTaskWrapper() { return TerminateTask(true); }

// Records a run that did not take place: no process is started, and run_time serves as both the
// time of the attempt and the start. The end is stamped by RecordCompletion as in a real run. The
// task has to be idle, or 15001 is returned.
uint32_t crontab_task::SimulateRunningTask(const CompactTime& run_time, uint32_t exit_code) {
  SchedLog(30, kLogScheduler, id_, "%s:%s:Simulate task run with retcode %u", kTag, "SimulateRunningTask", exit_code);
  if (!IsReadable(TFile)) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:File not found: %s", kTag, "SimulateRunningTask", TFile.c_str());
    return 15000;
  }
  ScopedTaskLock lock(*this);
  if (LockTaskFile(lock, true) != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:File access denied: %s", kTag, "SimulateRunningTask", TFile.c_str());
    return 5;
  }
  uint32_t r = Load();
  if (r != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Load error %u", kTag, "SimulateRunningTask", r);
    return r;
  }
  TaskReadOnly& ro = Task->ReadOnly;
  if (ro.State != STATE_IDLE) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Task is already running", kTag, "SimulateRunningTask");
    return 15001;
  }
  // These changes are in memory until TaskCompleted saves them together with the exit code, so the
  // file does not show a half recorded run.
  ro.LastTryType = kTryExplicitRun;
  CopyStamp(ro.LastTried, run_time);
  CopyStamp(ro.Last.Run, run_time);
  if (Task->FlagsEx & TASK_EX_CLEAR_LATER_4) Task->FlagsLater &= ~0x4u;
  // Outside a wrapper this may start one, if starts were counted.
  return TaskCompleted(lock, exit_code);
}

// Called after the task file has been released. A task that RecordCompletion marked is deleted at
// once. Otherwise an idle task with automatic deletion is deleted here if its delay is at most 119
// seconds: 60 sleeps one minute in this process, while 120 returns 0 and leaves the task in place.
uint32_t crontab_task::CheckAutoDelete() {
  if (Task == nullptr) return 0;
  if (Task->ReadOnly.Flags & 0x1) return DeleteTask();
  if (Task->ReadOnly.State == STATE_IDLE && (Task->Flags & TASK_FLAG_AUTODELETE) && Task->AutoDeleteDelay <= 119) {
    SleepMs(static_cast<long>(Task->AutoDeleteDelay) * 1000);
    return DeleteTask();
  }
  return 0;
}

}  // namespace Scheduler
