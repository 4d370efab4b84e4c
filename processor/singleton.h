// Process-wide objects of the formatting library. Singleton<T>::Instance
// creates the object on first use under T's own lock and links it into the
// shutdown list, which destroys every live singleton, newest first, when
// the process ends (or when RunShutdownList is called). A singleton made
// after the list has run is never linked: it dies with its last reference
// and is made again on the next use.
#pragma once

#include <atomic>

#include "core/common/mutex.h"
#include "core/common/static_mutex.h"
#include "processor/ref/ref.h"

namespace Processor {

template <bool Linked>
class SingletonBase;

// A node of the shutdown list. Each link is a reference record whose value
// is a node; a link that points to a node holds a reference on that node's
// owner, so a linked singleton outlives its callers' references.
template <>
class SingletonBase<true> {
 public:
  explicit SingletonBase(RefObject* owner);
  ~SingletonBase();
  SingletonBase(const SingletonBase&) = delete;
  SingletonBase& operator=(const SingletonBase&) = delete;

  RefObject* Owner() const { return owner_; }

 private:
  friend struct ShutdownList;
  RefObject* owner_;
  RefHolder previous_;
  RefHolder next_;
};

// Destroys every linked singleton, newest first; a singleton that a caller
// still holds is unlinked and dies with that caller's release. Runs once:
// later calls do nothing, and later singletons are not linked.
void RunShutdownList();

template <class T, bool Linked>
class SingletonShutdown;

// T with its node; the node is unlinked before T's destructor runs.
template <class T>
class SingletonShutdown<T, true> : public T, public SingletonBase<true> {
 public:
  SingletonShutdown() : T(), SingletonBase<true>(static_cast<RefObject*>(static_cast<T*>(this))) {}
};

template <class T, bool Linked = true>
class Singleton;

template <class T>
class Singleton<T, true> final : public SingletonShutdown<T, true> {
 public:
  // The instance, with one reference for the caller to Release.
  static T* Instance() {
    for (;;) {
      {
        Common::ScopedLock<Common::StaticMutex> lock(mutex_);
        T* current = instance_.load();
        if (current == nullptr) {
          T* made = new Singleton();
          instance_.store(made);
          return made;
        }
        // A count of 0 means the final release is under way on another
        // thread; that object must not be handed out again.
        if (current->TryAddRef()) return current;
      }
      GcYield();
    }
  }

  void FinalRelease() override {
    T* self = static_cast<T*>(this);
    {
      Common::ScopedLock<Common::StaticMutex> lock(mutex_);
      if (this->GetRefCount() != 0 || instance_.load() != self) return;
      T* expected = self;
      instance_.compare_exchange_strong(expected, nullptr);
    }
    if (this->NotifyDestroy(false)) delete this;
  }

 private:
  Singleton() = default;

  static inline std::atomic<T*> instance_{nullptr};
  // Zeroed storage is the unlocked state, so the lock works before its
  // constructor runs.
  static inline Common::StaticMutex mutex_;
};

// Holds one reference on a singleton for a scope.
template <class T>
class SingletonRef {
 public:
  SingletonRef() : object_(Singleton<T, true>::Instance()) {}
  ~SingletonRef() { object_->Release(); }
  SingletonRef(const SingletonRef&) = delete;
  SingletonRef& operator=(const SingletonRef&) = delete;
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  T* get() const { return object_; }

 private:
  T* object_;
};

}  // namespace Processor
