#include "core/newt_binding/form_wait.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <unordered_map>
#include <vector>

#include "core/newt_binding/bound_entry.h"

namespace NewtBinding {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// newt gets a form for this long at a time: it draws the form, takes the
// keys that are there, and comes back.
constexpr int kBriefRunMilliseconds = 1;

struct WatchedFd {
  int fd;
  int flags;
};

// What the wait keeps of a form beside newt, whose own timer is the brief
// one of each run: the caller's timer and the caller's descriptors.
struct FormState {
  int timer = 0;  // milliseconds; 0: none
  bool timer_started = false;
  Clock::time_point timer_due{};
  std::vector<WatchedFd> fds;
};

// Set once at start-up; like the map, used only by the thread that runs
// the forms.
FormWaitGuard g_guard;
std::unordered_map<newtComponent, FormState> g_forms;

void Check(bool terminal_gone) {
  if (g_guard.check) g_guard.check(terminal_gone);
}

// The wake is a level, not a count: every byte written so far goes.
void DrainWake(int fd) {
  char bytes[64];
  for (;;) {
    ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got > 0 || (got < 0 && errno == EINTR)) continue;
    return;
  }
}

void RunBriefly(newtComponent form, struct newtExitStruct* exit) {
  static std::atomic<void*> timer_cache{nullptr};
  static std::atomic<void*> run_cache{nullptr};
  using TimerFunction = void (*)(newtComponent, int);
  using RunFunction = void (*)(newtComponent, struct newtExitStruct*);
  BoundFunction<TimerFunction>(timer_cache, "newtFormSetTimer")(form, kBriefRunMilliseconds);
  BoundFunction<RunFunction>(run_cache, "newtFormRun")(form, exit);
}

short PollEvents(int newt_flags) {
  short events = 0;
  if (newt_flags & NEWT_FD_READ) events |= POLLIN;
  if (newt_flags & NEWT_FD_WRITE) events |= POLLOUT;
  if (newt_flags & NEWT_FD_EXCEPT) events |= POLLPRI;
  return events;
}

}  // namespace

void SetFormWaitGuard(const FormWaitGuard& guard) { g_guard = guard; }

bool IsTerminalGone() {
  // No events asked: poll reports only what it always reports, the end.
  struct pollfd terminal = {.fd = STDIN_FILENO, .events = 0, .revents = 0};
  int ready;
  do {
    ready = ::poll(&terminal, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (terminal.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void RunForm(newtComponent form, struct newtExitStruct* exit) {
  // A stop that came before the wait ends it before it begins.
  Check(false);
  FormState unwatched;
  auto found = g_forms.find(form);
  FormState& state = found != g_forms.end() ? found->second : unwatched;
  // As newt's own timer: due a period after the form first runs, then a
  // period after each time it fired.
  if (state.timer > 0 && !state.timer_started) {
    state.timer_due = Clock::now() + milliseconds(state.timer);
    state.timer_started = true;
  }
  for (;;) {
    RunBriefly(form, exit);
    // newt gives up on the terminal after a run of failed reads: its end
    // of file, or EIO once its other side is gone.
    if (exit->reason == newtExitStruct::NEWT_EXIT_ERROR) {
      Check(true);
      return;
    }
    // A component, a hot key or a descriptor of the caller's ended it.
    if (exit->reason != newtExitStruct::NEWT_EXIT_TIMER) return;

    int timeout = -1;
    if (state.timer > 0) {
      const Clock::time_point now = Clock::now();
      if (now >= state.timer_due) {
        state.timer_due = now + milliseconds(state.timer);
        return;  // the caller's timer
      }
      timeout = static_cast<int>(
          std::chrono::ceil<milliseconds>(state.timer_due - now).count());
    }
    // A negative descriptor (no wake) is left out by poll.
    std::vector<struct pollfd> watched = {{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0},
                                          {.fd = g_guard.wake_fd, .events = POLLIN, .revents = 0}};
    for (const WatchedFd& fd : state.fds)
      watched.push_back({.fd = fd.fd, .events = PollEvents(fd.flags), .revents = 0});
    // Keys, a caller's descriptor, the timer or a signal: the next brief
    // run tells which.
    if (::poll(watched.data(), watched.size(), timeout) <= 0) continue;
    if (watched[1].revents != 0) {
      DrainWake(g_guard.wake_fd);
      Check(false);
    }
    if ((watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      Check(true);
      exit->reason = newtExitStruct::NEWT_EXIT_ERROR;
      exit->u.watch = -1;
      return;
    }
  }
}

void SetFormTimer(newtComponent form, int period_ms) {
  FormState& state = g_forms[form];
  state.timer = period_ms > 0 ? period_ms : 0;
  state.timer_started = false;
}

void NoteWatchedFd(newtComponent form, int fd, int flags) {
  std::vector<WatchedFd>& fds = g_forms[form].fds;
  for (WatchedFd& watched : fds) {
    if (watched.fd == fd) {
      watched.flags = flags;
      return;
    }
  }
  fds.push_back({fd, flags});
}

void ForgetForm(newtComponent form) { g_forms.erase(form); }

}  // namespace NewtBinding
