// Common::Thread: a joinable thread that runs one function with one argument
// and keeps its exit code. The thread starts in the constructor.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "core/common/thread_id.h"

namespace Common {

class ThreadAccessor {
 public:
  virtual ~ThreadAccessor() = default;
  // Joins the thread; a second call does nothing.
  virtual void Wait() = 0;
  // True when the thread finished within the time (it is then joined).
  virtual bool Wait(unsigned milliseconds) = 0;
  virtual void Terminate() = 0;
  virtual pthread_t GetHandle() = 0;
  // Levels 0 (lowest) to 3 (highest) of the thread's scheduling policy.
  virtual void SetPriority(int level) = 0;
  virtual int GetPriority() = 0;
  // -1 while the function runs, after Terminate, or when creation failed.
  virtual int32_t GetExitCode() = 0;
};

class Thread : public ThreadAccessor {
 public:
  using Function = int32_t (*)(void* argument);

  Thread(Function function, void* argument);
  // The owner joins the thread first; a thread still joinable here is
  // reported and detached.
  ~Thread() override;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void Wait() override;
  bool Wait(unsigned milliseconds) override;
  // Ends the thread now. From another thread the target is cancelled at its
  // next cancellation point and joined; on the thread itself this does not
  // return.
  void Terminate() override;
  pthread_t GetHandle() override;
  void SetPriority(int level) override;
  int GetPriority() override;
  int32_t GetExitCode() override;

  struct Record;

 private:
  Record* Data;
};

}  // namespace Common
