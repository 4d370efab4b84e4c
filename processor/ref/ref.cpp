/*
 * Carries an object from allocation to its last release and ties it to the weak-link records. A
 * cell is made when a RefHolder first names the object as target or owner. FinalRelease kills the
 * proxy before the destructor starts, and the destructor then frees the cell. A RefHolder passes
 * itself as its record's context, so it must stay at one address from Create to Destroy.
 */
#include "processor/ref/ref.h"

#include <new>

#include "core/common/mutex.h"
#include "core/common/safe_assert.h"
#include "core/common/static_mutex.h"
#include "processor/processor_init.h"

namespace Processor {

namespace {

// Serialises the creation of cells; built during static initialisation
// (it works before that too) and destroyed at exit.
Common::StaticMutex g_ref_mutex;

}  // namespace

void* Alloc(size_t size) {
  EnsureInitialized();
  return ::operator new(size);
}

void Free(void* block) { ::operator delete(block); }

RefObject::~RefObject() { NotifyDestroy(true); }

void RefObject::FinalRelease() {
  if (NotifyDestroy(false)) delete this;
}

// A failed exchange reloads `count`, so the loop retries with the current value and gives up once
// that is 0.
bool RefObject::TryAddRef() {
  int32_t count = refcount_.load();
  while (count > 0) {
    if (refcount_.compare_exchange_weak(count, count + 1)) return true;
  }
  return false;
}

bool RefObject::NotifyDestroy(bool final) {
  GcObject* cell = gc_data_.load(std::memory_order_acquire);
  if (cell == nullptr) return true;
  // The pointer is cleared before GcKill deletes the cell; without `final` both stay for the
  // destructor's call.
  if (final) gc_data_.store(nullptr, std::memory_order_release);
  GcKill(cell, final);
  return true;
}

void RefObject::CreateGCData() {
  if (gc_data_.load() != nullptr) {
    // A second cell would orphan the first and the proxy records hold.
    (void)Common::SafeAssertFailed("_GCData == 0", "processor/ref/ref", 114);
    return;
  }
  gc_data_.store(GcCreateObject(), std::memory_order_release);
}

GcObject* RefObject::EnsureGCData() {
  if (GcObject* cell = GetGCData()) return cell;
  Common::ScopedLock<Common::StaticMutex> lock(g_ref_mutex);
  if (GetGCData() == nullptr) CreateGCData();
  return GetGCData();
}

void RefHolder::Create(RefObject* target, GcCallback callback, int32_t kind) {
  GcObject* cell = target != nullptr ? target->EnsureGCData() : nullptr;
  ref = GcCreateRef(cell, kind, this, callback);
}

void RefHolder::Set(SetArgs& args) {
  GcObject* cell = args.owner != nullptr ? args.owner->EnsureGCData() : nullptr;
  GcSet(ref, cell, &args);
}

void RefHolder::Get(RefHolder& out) { GcGet(ref, &out); }

// The old owner is released after Set returns, outside the record mutex, since that release may
// run a destructor.
void RefHolder::Reset() {
  SetArgs args{nullptr, nullptr, nullptr};
  Set(args);
  if (args.previous_owner != nullptr) args.previous_owner->Release();
}

// Frees the record alone; a reference held through `value` has to be dropped by Reset first.
void RefHolder::Destroy() {
  GcFreeRef(ref);
  ref = nullptr;
}

ProtectedObject::ProtectedObject() : mutex_(new Common::Mutex) {}

ProtectedObject::~ProtectedObject() { delete mutex_; }

}  // namespace Processor
