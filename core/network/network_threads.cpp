#include "core/network/network_threads.h"

#include <new>
#include <set>

#include "core/common/event.h"
#include "core/common/mutex.h"

namespace Network {

namespace {

// Workers of the socket layer register here; at exit the barrier waits for
// its event and passes through its mutex, so that no worker is inside the
// layer while its statics go away. The event starts signalled.
struct ExitBarrier {
  Common::Mutex mutex;
  std::set<void*> members;
  Common::Event done{false, true};

  ~ExitBarrier() {
    done.Wait();
    mutex.Lock();
    mutex.Unlock();
  }
};

ExitBarrier g_exit_barrier;
ThreadCreationHook g_thread_hook;

}  // namespace

Common::ThreadAccessor* CreateThreadObject(Common::Thread::Function function, void* argument) {
  return new (std::nothrow) Common::Thread(function, argument);
}

ThreadCreationHook& GetThreadCreationHook() { return g_thread_hook; }

}  // namespace Network
