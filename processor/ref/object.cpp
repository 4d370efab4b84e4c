// The cells, proxies and reference records behind RefObject's weak links.
#include <new>

#include "core/common/mutex.h"
#include "core/common/safe_assert.h"
#include "core/common/static_mutex.h"
#include "processor/ref/ref.h"

namespace Processor {

namespace {

constexpr const char* kModule = "processor/ref/object";

// The answer of the assert is ignored, so a caller that cannot go on has to return by itself.
void Check(bool holds, const char* expression, int line) {
  if (!holds) (void)Common::SafeAssertFailed(expression, kModule, line);
}

// Serialises proxy creation, marking a proxy dead and the record
// operations; created on first use and destroyed at exit.
Common::StaticMutex& GcMutex() {
  static Common::StaticMutex mutex;
  return mutex;
}

using GcLock = Common::ScopedLock<Common::StaticMutex>;

}  // namespace

GcObject* GcCreateObject() { return new GcObject; }

// The first load skips the lock once a proxy exists; the second, under the lock, catches one that
// another thread stored in between.
GcProxy* GcGetProxy(GcObject* object) {
  if (GcProxy* proxy = object->proxy.load()) return proxy;
  GcLock lock(GcMutex());
  if (GcProxy* proxy = object->proxy.load()) return proxy;
  auto* proxy = new GcProxy;
  Check(proxy->GetRefCount() > 0, "proxy->GetRefCount() > 0", 226);
  GcProxy* previous = object->proxy.exchange(proxy);
  // Nobody else stores a proxy except under this mutex.
  (void)previous;
  return proxy;
}

// GcGetProxy may take the mutex again, so its holder must be able to re-enter it. Holding it
// across both steps keeps GcKill from dropping the cell's reference before the record has added
// its own.
void GcAttach(GcRef* ref, GcObject* object) {
  GcLock lock(GcMutex());
  GcProxy* proxy = GcGetProxy(object);
  proxy->RefCount.fetch_add(1);
  ref->proxy = proxy;
}

GcRef* GcCreateRef(GcObject* target, int32_t kind, void* context, GcCallback callback) {
  auto* ref = new GcRef{nullptr, kind, context, callback};
  if (target != nullptr && kind == kGcRefTracking) GcAttach(ref, target);
  return ref;
}

// When the target is dead the callback does not run, and `argument` stays as the caller filled it.
void GcGet(GcRef* ref, void* argument) {
  if (ref == nullptr) {
    Check(false, "ref != 0", 137);
    return;
  }
  GcLock lock(GcMutex());
  if (ref->proxy != nullptr && ref->proxy->dead.load()) return;
  if (ref->Callback != nullptr) ref->Callback(ref->context, kGcOpRead, argument);
}

// Letting go of the old proxy first allows a record whose target died to follow a new one. The
// callback runs with the mutex held.
void GcSet(GcRef* ref, GcObject* target, void* argument) {
  if (ref == nullptr) {
    Check(false, "ref != 0", 123);
    return;
  }
  GcLock lock(GcMutex());
  if (ref->proxy != nullptr) {
    GcReleaseProxy(ref->proxy);
    ref->proxy = nullptr;
  }
  if (ref->Callback != nullptr)
    ref->Callback(ref->context, kGcOpStore, argument);
  else
    Check(false, "Callback != 0", 304);
  if (target != nullptr && ref->kind == kGcRefTracking) GcAttach(ref, target);
}

// Callers hold the mutex. A cell and one tracking record make a count of 2; GcKill leaves 1, and
// GcFreeRef then deletes the proxy.
void GcReleaseProxy(GcProxy* proxy) {
  Check(proxy->GetRefCount() > 0, "RefCount > 0", 362);
  if (proxy->RefCount.fetch_sub(1) == 1) delete proxy;
}

void GcFreeRef(GcRef* ref) {
  if (ref == nullptr) return;
  if (ref->proxy != nullptr) {
    GcLock lock(GcMutex());
    GcReleaseProxy(ref->proxy);
  }
  delete ref;
}

// The exchange gives the proxy to one caller, so the second call, from ~RefObject after
// FinalRelease, finds null and just frees the cell.
void GcKill(GcObject* object, bool final) {
  if (object == nullptr) {
    Check(false, "object != 0", 94);
    return;
  }
  if (GcProxy* proxy = object->proxy.exchange(nullptr)) {
    GcLock lock(GcMutex());
    proxy->dead.store(true);
    GcReleaseProxy(proxy);
  }
  if (final) delete object;
}

// EnsureInitialized stores this result as its flag, so it has to be nonzero.
int GcInitialize() { return 1; }

void GcFinalize() {}

void GcYield() {}

}  // namespace Processor
