// Threads and locks; this binary also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/common/event.h"
#include "core/common/mutex.h"
#include "core/common/static_mutex.h"
#include "core/common/thread.h"
#include "core/common/tls.h"

namespace {

using Common::Event;
using Common::Thread;

// Waits (without a time limit of its own) until `pred` holds.
template <class Pred>
void SpinUntil(Pred pred) {
  while (!pred()) usleep(1000);
}

// In these tests the first constructor argument selects manual reset and the second the initial
// state, while Wait(0) polls without blocking. A successful poll on an auto-reset event uses the
// signal up, so the second poll finds nothing.
TEST(Event, AutoResetSignalledIsConsumedByOneTest) {
  Event e(false, true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  Event e(true, true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

// One instance is shared by all waiters of a test, which is why the counters are atomic. The
// pointers are borrowed from the test's locals, so each thread must be joined before the test
// returns.
struct WaitArgs {
  Event* event;
  std::atomic<int>* started;
  std::atomic<int>* woken;
};

// The started count goes up before the wait, so it proves only that the thread is about to wait,
// not that it is blocked. Tests that depend on a blocked thread add a short sleep after seeing the
// count.
int32_t WaitForever(void* p) {
  auto* a = static_cast<WaitArgs*>(p);
  a->started->fetch_add(1);
  const bool ok = a->event->Wait();
  if (ok) a->woken->fetch_add(1);
  return ok ? 1 : 0;
}

TEST(Event, AutoResetSetWakesExactlyOneWaiter) {
  Event e(false, false);
  std::atomic<int> started{0}, woken{0};
  WaitArgs args{&e, &started, &woken};
  Thread t1(WaitForever, &args), t2(WaitForever, &args);
  SpinUntil([&] { return started.load() == 2; });
  usleep(20000);  // let both block
  e.Set();
  SpinUntil([&] { return woken.load() >= 1; });
  // Gives a second waiter, if it was released by mistake, time to count itself. Without the pause
  // the check for exactly 1 could run before that wake-up is recorded.
  usleep(20000);
  EXPECT_EQ(woken.load(), 1);
  EXPECT_FALSE(e.Wait(0)) << "the signal went to the waiter";
  // Releases the waiter that is still blocked. Which of the two it is depends on scheduling, so
  // both joins come after this second Set.
  e.Set();
  t1.Wait();
  t2.Wait();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, ManualResetWakesAllWaiters) {
  Event e(true, false);
  std::atomic<int> started{0}, woken{0};
  WaitArgs args{&e, &started, &woken};
  Thread t1(WaitForever, &args), t2(WaitForever, &args), t3(WaitForever, &args);
  SpinUntil([&] { return started.load() == 3; });
  // No sleep is needed first: a manual-reset event stays signalled, so a thread that has counted
  // itself but not yet reached Wait passes as well.
  e.Set();
  t1.Wait();
  t2.Wait();
  t3.Wait();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, TimedOutWaitLeavesTheEventForTheNextSet) {
  Event e(false, false);
  // Runs into its time limit because nobody sets the event. If the expired wait still counted as a
  // waiter, the Set below could be spent on it and the following poll would fail.
  EXPECT_FALSE(e.Wait(50));
  e.Set();  // nobody waits now: the event stays signalled
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
}

struct TimedArgs {
  Event* event;
  // Starts as true so that the false expected by the test can only have come from the timed wait
  // in the thread.
  bool result = true;
};

TEST(Event, ExpiredWaiterIsPassedOverByAutoResetSet) {
  Event e(false, false);
  std::atomic<int> started{0}, woken{0};
  WaitArgs forever{&e, &started, &woken};
  TimedArgs timed{&e};
  // The short waiter queues first, expires, and is then skipped.
  Thread short_waiter(
      [](void* p) -> int32_t {
        auto* a = static_cast<TimedArgs*>(p);
        a->result = a->event->Wait(30);
        return 0;
      },
      &timed);
  // The join guarantees that the 30 ms wait has expired before the second waiter exists, and makes
  // the plain bool written by the thread readable here.
  short_waiter.Wait();
  EXPECT_FALSE(timed.result);
  Thread long_waiter(WaitForever, &forever);
  SpinUntil([&] { return started.load() == 1; });
  e.Set();
  long_waiter.Wait();
  EXPECT_EQ(woken.load(), 1);
  EXPECT_FALSE(e.Wait(0));
}

// Holds a thread at a known point. The event is manual-reset, so opening the gate is permanent and
// a thread reaching it after Set still gets through; `running` tells the test that the thread
// function has been entered.
struct Gate {
  Event go{true, false};
  std::atomic<bool> running{false};
};

int32_t ReturnSevenWhenReleased(void* p) {
  auto* g = static_cast<Gate*>(p);
  g->running = true;
  g->go.Wait();
  return 7;
}

// Follows the handle and exit code through a thread's life. While the gate is shut the code is -1
// and the handle is set, even after a timed-out wait; a completed wait clears the handle, and the
// function's 7 becomes the code.
TEST(Thread, ExitCodeIsMinusOneUntilTheFunctionReturns) {
  Gate gate;
  Thread t(ReturnSevenWhenReleased, &gate);
  SpinUntil([&] { return gate.running.load(); });
  EXPECT_EQ(t.GetExitCode(), -1);
  EXPECT_NE(t.GetHandle(), pthread_t{});
  EXPECT_FALSE(t.Wait(10)) << "still running";
  EXPECT_NE(t.GetHandle(), pthread_t{}) << "a timed-out wait leaves it joinable";
  gate.go.Set();
  t.Wait();
  EXPECT_EQ(t.GetHandle(), pthread_t{});
  EXPECT_EQ(t.GetExitCode(), 7);
  t.Wait();  // a second wait does nothing
}

TEST(Thread, TimedWaitJoinsAFinishedThread) {
  Thread t([](void*) -> int32_t { return 3; }, nullptr);
  // One less than kInfinite asks for a timed wait instead of the unlimited one. Its true result
  // means that the thread was joined, which the cleared handle confirms.
  EXPECT_TRUE(t.Wait(Event::kInfinite - 1));
  EXPECT_EQ(t.GetHandle(), pthread_t{});
  EXPECT_EQ(t.GetExitCode(), 3);
}

TEST(Thread, NewThreadsStartWithEverySignalBlocked) {
  // Static because a lambda passed as a plain function pointer cannot capture a local.
  static std::atomic<bool> all_blocked{false};
  Thread t(
      [](void*) -> int32_t {
        sigset_t mask;
        // With a null new set the call changes nothing and only reads the calling thread's current
        // mask.
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        all_blocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
        return 0;
      },
      nullptr);
  t.Wait();
  EXPECT_TRUE(all_blocked.load());
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  // Holds only if the test process itself was started with SIGINT unblocked, since the restored
  // mask is whatever the creator had before.
  EXPECT_EQ(sigismember(&mine, SIGINT), 0) << "the creator's mask is restored";
}

// Never returns by itself, so it has no exit code of its own to report; the thread ends only by
// being cancelled in the sleep.
int32_t SleepLoop(void* p) {
  auto* running = static_cast<std::atomic<bool>*>(p);
  running->store(true);
  for (;;) usleep(1000);  // a cancellation point on every round
  return 0;
}

TEST(Thread, TerminateFromAnotherThreadLeavesItJoined) {
  std::atomic<bool> running{false};
  Thread t(SleepLoop, &running);
  SpinUntil([&] { return running.load(); });
  // Terminate also joins, as the cleared handle shows, so the thread can no longer touch `running`
  // when that local goes away. Both later waits find nothing left to join and return at once.
  t.Terminate();
  EXPECT_EQ(t.GetHandle(), pthread_t{});
  EXPECT_EQ(t.GetExitCode(), -1);
  t.Wait();
  EXPECT_TRUE(t.Wait(0));
}

// The thread needs a pointer to its own Thread object, which the test can fill in only after
// construction. It must therefore wait for `ready` before reading `thread`; setting the event
// publishes the pointer.
struct SelfTerminate {
  Thread* thread = nullptr;
  Event ready{true, false};
  std::atomic<bool> after{false};
};

TEST(Thread, TerminateOnItselfEndsTheThread) {
  SelfTerminate state;
  Thread t(
      [](void* p) -> int32_t {
        auto* s = static_cast<SelfTerminate*>(p);
        s->ready.Wait();
        s->thread->Terminate();
        // Reached only if Terminate returned to its caller. The test detects that in two ways:
        // `after` would be true and the exit code would be 9 instead of -1.
        s->after = true;
        return 9;
      },
      &state);
  state.thread = &t;
  state.ready.Set();
  EXPECT_TRUE(t.Wait(Event::kInfinite - 1));
  EXPECT_FALSE(state.after.load());
  EXPECT_EQ(t.GetExitCode(), -1);
}

// A worker whose thread stops itself at once, before the constructor that
// started it may even have returned.
struct SelfStoppingWorker {
  std::atomic<bool> after{false};
  // Must stay the last data member. The thread starts inside this initialiser, so Body may run
  // while the object is still being constructed, and members declared later would not be
  // initialised yet.
  Thread thread{Body, this};
  static int32_t Body(void* p) {
    auto* w = static_cast<SelfStoppingWorker*>(p);
    w->thread.Terminate();
    w->after = true;
    return 9;
  }
};

TEST(Thread, TerminateOnItselfRightAtTheStart) {
  // Repeated because the interleaving varies: the thread may stop itself before or after the
  // constructor in the creating thread has returned.
  for (int round = 0; round < 100; ++round) {
    SelfStoppingWorker worker;
    // The wait also joins the thread before `worker` is destroyed at the end of the round;
    // destroying a Thread that is still joinable raises an assertion.
    ASSERT_TRUE(worker.thread.Wait(Event::kInfinite - 1)) << "round " << round;
    ASSERT_FALSE(worker.after.load()) << "Terminate returned, round " << round;
    ASSERT_EQ(worker.thread.GetExitCode(), -1);
  }
}

struct SelfWaitingWorker {
  std::atomic<bool> returned{false};
  // Declared after `returned` for the same reason as in SelfStoppingWorker: the thread may use
  // that flag as soon as this initialiser runs.
  Thread thread{Body, this};
  static int32_t Body(void* p) {
    auto* w = static_cast<SelfWaitingWorker*>(p);
    w->thread.Wait();  // refused: it would never return
    w->returned = true;
    return 4;
  }
};

TEST(Thread, WaitingForItselfAssertsAndReturns) {
  testing::internal::CaptureStderr();
  {
    SelfWaitingWorker worker;
    // Joins from outside, so the worker's message has been written and its flag set before the
    // capture ends.
    worker.thread.Wait();
    EXPECT_TRUE(worker.returned.load());
    EXPECT_EQ(worker.thread.GetExitCode(), 4);
  }
  const std::string logged = testing::internal::GetCapturedStderr();
  // The expected text contains a line number of the implementation file. Moving the assertion
  // there, even by adding a line above it, means updating the number here.
  EXPECT_NE(logged.find("Assertion failed: Data->Handle != pthread_self(), file "
                        "core/common/unix/thread_unix, line 163"),
            std::string::npos)
      << logged;
}

struct BlockedWaiter {
  Event event{false, false};
  std::atomic<bool> waiting{false};
};

TEST(Thread, TerminatingAThreadBlockedOnAnEventLeavesNoWaiterBehind) {
  // Allocated on the heap so that the test decides when the event is destroyed and can capture
  // just what its destructor writes.
  auto* state = new BlockedWaiter;
  Thread t(
      [](void* p) -> int32_t {
        auto* s = static_cast<BlockedWaiter*>(p);
        s->waiting = true;
        s->event.Wait();
        return 1;
      },
      state);
  SpinUntil([&] { return state->waiting.load(); });
  usleep(20000);  // let it block inside the wait
  t.Terminate();
  EXPECT_EQ(t.GetExitCode(), -1);
  // The cancelled wait took itself off the list: a Set finds nobody to
  // wake, the event stays signalled, and destroying it asserts nothing.
  state->event.Set();
  EXPECT_TRUE(state->event.Wait(0));
  testing::internal::CaptureStderr();
  delete state;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Thread, PriorityUnderTheDefaultPolicy) {
  Gate gate;
  Thread t(ReturnSevenWhenReleased, &gate);
  SpinUntil([&] { return gate.running.load(); });
  EXPECT_EQ(t.GetPriority(), 0);
  t.SetPriority(3);  // the default policy has the single priority 0
  EXPECT_EQ(t.GetPriority(), 0);
  gate.go.Set();
  // Polls the exit code instead of joining, because the next check needs a thread that has
  // finished but has not been joined.
  SpinUntil([&] { return t.GetExitCode() == 7; });
  EXPECT_EQ(t.GetPriority(), 2) << "a finished thread answers 2";
  t.Wait();
}

TEST(Thread, PriorityLevelsUnderARealTimePolicy) {
  Gate gate;
  Thread t(ReturnSevenWhenReleased, &gate);
  SpinUntil([&] { return gate.running.load(); });
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_RR);
  if (pthread_setschedparam(t.GetHandle(), SCHED_RR, &param) != 0) {
    // GTEST_SKIP returns from the test, so the thread has to be released and joined first;
    // otherwise a joinable Thread would be destroyed while it still uses the gate.
    gate.go.Set();
    t.Wait();
    GTEST_SKIP() << "no permission for a real-time policy here";
  }
  // Each level set below differs from the one before it, so a SetPriority without effect would be
  // noticed.
  t.SetPriority(3);
  EXPECT_EQ(t.GetPriority(), 3);
  t.SetPriority(0);
  EXPECT_EQ(t.GetPriority(), 0);
  t.SetPriority(2);
  EXPECT_EQ(t.GetPriority(), 2);
  t.SetPriority(1);
  EXPECT_EQ(t.GetPriority(), 1);
  gate.go.Set();
  t.Wait();
}

TEST(Mutex, RecursiveAndExclusive) {
  Common::Mutex m;
  long counter = 0;
  struct Args {
    Common::Mutex* m;
    long* counter;
  } args{&m, &counter};
  auto work = [](void* p) -> int32_t {
    auto* a = static_cast<Args*>(p);
    // The counter is a plain long guarded only by the mutex. Three threads of 2000 rounds must
    // give 6000; a lost update shows up as a smaller total. Locking twice per round also needs two
    // unlocks before another thread can enter.
    for (int i = 0; i < 2000; ++i) {
      a->m->Lock();
      a->m->Lock();
      ++*a->counter;
      a->m->Unlock();
      a->m->Unlock();
    }
    return 0;
  };
  Thread t1(work, &args), t2(work, &args), t3(work, &args);
  t1.Wait();
  t2.Wait();
  t3.Wait();
  EXPECT_EQ(counter, 6000);
}

// Zeroed storage whose constructor has not run yet, as for a static that
// another static initialiser reaches first.
alignas(Common::StaticMutex) unsigned char raw_static_mutex[sizeof(Common::StaticMutex)];

TEST(StaticMutex, WorksBeforeConstructionAndIsRecursive) {
  auto* m = reinterpret_cast<Common::StaticMutex*>(raw_static_mutex);
  m->Lock();
  m->Lock();
  m->Lock();
  std::atomic<bool> taken{false};
  struct Args {
    Common::StaticMutex* m;
    std::atomic<bool>* taken;
  } args{m, &taken};
  Thread other(
      [](void* p) -> int32_t {
        auto* a = static_cast<Args*>(p);
        a->m->Lock();
        a->taken->store(true);
        a->m->Unlock();
        return 0;
      },
      &args);
  // Three locks need three unlocks. After these two the depth is 3 - 2 = 1, so the other thread
  // must still be kept out.
  m->Unlock();
  m->Unlock();
  usleep(20000);
  EXPECT_FALSE(taken.load()) << "one level is still held";
  m->Unlock();
  other.Wait();
  EXPECT_TRUE(taken.load());
  // The constructor finds zeroed guard bytes and changes nothing.
  new (raw_static_mutex) Common::StaticMutex;
  m->Lock();
  m->Unlock();
}

// Everything except `m` is plain data protected by that lock. `inside` is the number of threads in
// the critical section, and `counter` keeps growing over both phases of the test.
struct Contention {
  Common::StaticMutex* m;
  long counter = 0;
  long inside = 0;
  bool overlap = false;
};

int32_t Contend(void* p) {
  auto* c = static_cast<Contention*>(p);
  for (int i = 0; i < 3000; ++i) {
    c->m->Lock();
    c->m->Lock();
    // A thread that is alone raises `inside` from 0 to 1. A result of 2 would mean that another
    // thread got in too, and `overlap` then stays true for good.
    if (++c->inside != 1) c->overlap = true;
    ++c->counter;
    // Gives up the processor while both lock levels are held, so that other threads run into a
    // taken lock. With 3000 rounds this happens at 0, 64, ..., 2944, which is 47 times per thread.
    if (i % 64 == 0) sched_yield();
    --c->inside;
    c->m->Unlock();
    c->m->Unlock();
  }
  return 0;
}

TEST(StaticMutex, ExcludesBeforeAndAfterDestruction) {
  // The bytes must stay in place after the explicit destructor call, because the lock is used
  // again from the same storage.
  alignas(Common::StaticMutex) static unsigned char storage[sizeof(Common::StaticMutex)];
  std::memset(storage, 0, sizeof storage);
  auto* m = new (storage) Common::StaticMutex;
  Contention c{m};
  {
    Thread t1(Contend, &c), t2(Contend, &c), t3(Contend, &c);
    t1.Wait();
    t2.Wait();
    t3.Wait();
  }
  EXPECT_EQ(c.counter, 9000);
  m->~StaticMutex();
  EXPECT_FALSE(m->HasSemaphore());
  {
    Thread t1(Contend, &c), t2(Contend, &c);
    t1.Wait();
    t2.Wait();
  }
  // The 9000 from the first phase plus two threads of 3000 rounds each.
  EXPECT_EQ(c.counter, 15000);
  EXPECT_FALSE(c.overlap);
  EXPECT_FALSE(m->HasSemaphore()) << "no semaphore once nobody waits";
}

// The assertion text as the default reaction writes it to standard error.
std::string AssertionLine(const char* expression, const char* file, int line) {
  return std::string("Assertion failed: ") + expression + ", file " + file + ", line " +
         std::to_string(line);
}

TEST(Thread, DestroyingAJoinableThreadAssertsAndDetaches) {
  // Static because the thread is detached, not joined: it may still be using these two objects
  // when the test function returns.
  static Event release(true, false);
  static std::atomic<bool> finished{false};
  testing::internal::CaptureStderr();
  {
    Thread t(
        [](void*) -> int32_t {
          release.Wait();
          finished = true;
          return 0;
        },
        nullptr);
  }
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find(AssertionLine("!Data->Handle && \"Wait() not called for destroying thread.\"",
                                      "core/common/unix/thread_unix", 126)),
            std::string::npos)
      << logged;
  release.Set();  // the detached thread runs on and frees its record
  SpinUntil([] { return finished.load(); });
}

TEST(Tls, KeyLivesWithTheHolder) {
  long key;
  {
    Common::Tls tls;
    key = tls.Key();
    ASSERT_NE(key, Common::Tls::OUT_OF_INDEXES);
    EXPECT_EQ(pthread_setspecific(static_cast<pthread_key_t>(key), &key), 0);
  }
  testing::internal::CaptureStderr();
  // The reserved value is refused with a logged assertion and a false result, and the program goes
  // on.
  EXPECT_FALSE(Common::Tls::DeleteKey(Common::Tls::OUT_OF_INDEXES));
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find(AssertionLine("key != Common::Tls::OUT_OF_INDEXES", "core/common/unix/tls_unix", 29)),
            std::string::npos)
      << logged;
}

TEST(Tls, OwnedObjectGoesBeforeTheKey) {
  struct Owned : Common::Tls::Object {
    long* key;
    bool* key_alive;
    Owned(long* k, bool* alive) : key(k), key_alive(alive) {}
    // Tests the order of destruction from the inside: pthread_setspecific returns 0 while the key
    // exists, so success here means the owner has not deleted it yet. The value is then cleared so
    // that no pointer to the test's local stays behind.
    ~Owned() override {
      *key_alive = pthread_setspecific(static_cast<pthread_key_t>(*key), key) == 0;
      pthread_setspecific(static_cast<pthread_key_t>(*key), nullptr);
    }
  };
  long key = Common::Tls::OUT_OF_INDEXES;
  bool key_alive = false;
  {
    auto owned = std::make_unique<Owned>(&key, &key_alive);
    // Taken before the move, which leaves `owned` null.
    Owned* raw = owned.get();
    Common::Tls tls(std::move(owned));
    key = tls.Key();
    ASSERT_NE(key, Common::Tls::OUT_OF_INDEXES);
    EXPECT_EQ(tls.Owned(), raw);
  }
  EXPECT_TRUE(key_alive) << "the key was deleted before the owned object";
  // Has to come before the next Tls is created, because a new key could be given the same number
  // and make this call succeed.
  EXPECT_NE(pthread_setspecific(static_cast<pthread_key_t>(key), &key), 0) << "the key is gone";
  Common::Tls plain;
  EXPECT_EQ(plain.Owned(), nullptr);
}

}  // namespace
