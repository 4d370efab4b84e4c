// Common::Event: a manual-reset or auto-reset event with timed waits.
#pragma once

#include <pthread.h>

#include <list>
#include <memory>

namespace Common {

class Event {
 public:
  static constexpr unsigned kInfinite = ~0U;

  Event(bool manual_reset, bool initially_signalled);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Signals the event: an auto-reset event wakes one pending waiter (or
  // stays signalled when nobody waits), a manual-reset event wakes all.
  void Set();
  void Reset();
  // True when the event was signalled for this call, false on timeout.
  // 0 milliseconds only tests; kInfinite waits without limit.
  bool Wait(unsigned milliseconds);
  bool Wait() { return Wait(kInfinite); }

  struct Waiter;

 private:
  pthread_mutex_t lock_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  // Created by the first wait that has to block; waits in arrival order.
  std::unique_ptr<std::list<Waiter*>> waiters_;
  bool manual_reset_;
  bool signalled_;
};

}  // namespace Common
