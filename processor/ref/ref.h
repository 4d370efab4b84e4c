// Reference-counted objects of the formatting library, and the weak-link
// machinery that lets a reference record notice that its target has died.
//
// A RefObject counts its references atomically and dies in FinalRelease
// when the count reaches 0. Objects that something refers to through a
// record get a cell (GcObject) holding a proxy (GcProxy); killing the
// object marks the proxy dead, so records of the tracking kind stop
// handing out the value, and the proxy itself lives on until the last
// record lets go of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Common {
class Mutex;
}

namespace Processor {

// The library's heap: Alloc initialises the library first when needed.
// Failure is the heap's std::bad_alloc.
void* Alloc(size_t size);
void Free(void* block);

struct GcProxy {
  std::atomic<int32_t> RefCount{1};  // the cell's reference, plus one per record
  std::atomic<bool> dead{false};
  int32_t GetRefCount() const { return RefCount.load(); }
};

// One word: the object's current proxy, or null.
struct GcObject {
  std::atomic<GcProxy*> proxy{nullptr};
};

// Operation codes handed to a record's callback.
inline constexpr int32_t kGcOpStore = 1;
inline constexpr int32_t kGcOpRead = 3;
// Kinds: a tracking record follows its target and goes quiet once it died.
inline constexpr int32_t kGcRefPlain = 5;
inline constexpr int32_t kGcRefTracking = 7;

using GcCallback = void (*)(void* context, int32_t operation, void* argument);

struct GcRef {
  GcProxy* proxy = nullptr;
  int32_t kind = 0;
  void* context = nullptr;
  GcCallback Callback = nullptr;
};

class RefObject {
 public:
  RefObject() = default;
  RefObject(const RefObject&) = delete;
  RefObject& operator=(const RefObject&) = delete;
  // Kills the object's proxy (final) and frees its cell.
  virtual ~RefObject();
  // Runs when Release brings the count to 0; the default deletes.
  virtual void FinalRelease();

  // Every RefObject lives on the library's heap.
  static void* operator new(size_t size) { return Alloc(size); }
  static void operator delete(void* block) { Free(block); }

  void AddRef() { refcount_.fetch_add(1); }
  void Release() {
    if (refcount_.fetch_sub(1) == 1) FinalRelease();
  }
  int32_t GetRefCount() const { return refcount_.load(); }
  // Takes one reference unless the count is already 0 (an object whose
  // final release is under way is not revived).
  bool TryAddRef();

  // Kills the proxy when there is a cell; always answers true.
  bool NotifyDestroy(bool final);
  void CreateGCData();
  GcObject* GetGCData() const { return gc_data_.load(std::memory_order_acquire); }
  // The cell, created under the ref mutex when it does not exist yet.
  GcObject* EnsureGCData();

 private:
  std::atomic<int32_t> refcount_{1};
  std::atomic<GcObject*> gc_data_{nullptr};
};

GcObject* GcCreateObject();
GcProxy* GcGetProxy(GcObject* object);
void GcAttach(GcRef* ref, GcObject* object);
GcRef* GcCreateRef(GcObject* target, int32_t kind, void* context, GcCallback callback);
void GcGet(GcRef* ref, void* argument);
void GcSet(GcRef* ref, GcObject* target, void* argument);
void GcReleaseProxy(GcProxy* proxy);
void GcFreeRef(GcRef* ref);
void GcKill(GcObject* object, bool final);
int GcInitialize();
void GcFinalize();
// The pause of the singletons' retry loops.
void GcYield();

// A value held through a reference record; what the value means is the
// record callback's business.
struct RefHolder {
  // The store argument: the new value, the owner it belongs to (with a
  // reference already added for the holder), and the owner that the
  // holder held before, handed back for the caller to release.
  struct SetArgs {
    void* value;
    RefObject* owner;
    RefObject* previous_owner;
  };

  GcRef* ref = nullptr;
  std::atomic<void*> value{nullptr};

  void Create(RefObject* target, GcCallback callback, int32_t kind);
  void Set(SetArgs& args);
  void Get(RefHolder& out);
  void Reset();
  void Destroy();
};

// Base of library objects that carry their own recursive mutex.
class ProtectedObject {
 public:
  ProtectedObject();
  ProtectedObject(const ProtectedObject&) = delete;
  ProtectedObject& operator=(const ProtectedObject&) = delete;
  virtual ~ProtectedObject();
  Common::Mutex& GetMutex() const { return *mutex_; }

 private:
  Common::Mutex* mutex_;
};

}  // namespace Processor
