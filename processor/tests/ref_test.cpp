// Reference-counted objects, their weak-link cells and proxies, and the
// library's string type.
#include <gtest/gtest.h>

#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "processor/ref/ref.h"
#include "processor/string.h"
#include "processor/tests/support/processor_test_support.h"

namespace {

using Processor::GcObject;
using Processor::GcRef;
using Processor::RefObject;
using ProcessorTest::AssertionWatch;

// Counts destructions through a flag the test owns.
class Counted : public RefObject {
 public:
  // The counter is borrowed, so it must outlive the object; the tests declare it before creating
  // the object.
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// A record callback that stores and reads one pointer, counting its calls.
struct Slot {
  // The slot does not own this pointer and takes no reference on it, so a test may store the
  // address of a local.
  void* value = nullptr;
  int stores = 0;
  int reads = 0;
};

// The argument means different things per operation: on a store it is the value itself, on a read
// it is the address of the pointer to fill. Other operations are ignored.
void SlotCallback(void* context, int32_t operation, void* argument) {
  auto* slot = static_cast<Slot*>(context);
  if (operation == Processor::kGcOpStore) {
    ++slot->stores;
    slot->value = argument;
  } else if (operation == Processor::kGcOpRead) {
    ++slot->reads;
    *static_cast<void**>(argument) = slot->value;
  }
}

// An object starts with one reference, held by its creator. Neither GetGCData nor NotifyDestroy
// creates a cell, so an object that never had a weak link stays without one until it dies.
TEST(RefObject, LastReleaseDeletesAndNeverAllocatesACellOnItsOwn) {
  int destroyed = 0;
  auto* object = new Counted(&destroyed);
  EXPECT_EQ(object->GetRefCount(), 1);
  object->AddRef();
  object->Release();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->GetGCData(), nullptr);
  EXPECT_TRUE(object->NotifyDestroy(false));
  EXPECT_EQ(object->GetGCData(), nullptr);
  object->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(RefObject, SecondCellIsAnAssertion) {
  int destroyed = 0;
  auto* object = new Counted(&destroyed);
  AssertionWatch watch;
  object->CreateGCData();
  EXPECT_EQ(watch.Count(), 0);
  GcObject* cell = object->GetGCData();
  // The cell is made once per object. A repeated call raises the assertion and leaves the first
  // cell in place, so pointers to it stay valid.
  object->CreateGCData();
  EXPECT_EQ(watch.Count(), 1);
  EXPECT_EQ(object->GetGCData(), cell);
  EXPECT_EQ(ProcessorTest::LastAssertion(), "Assertion failed: _GCData == 0, file processor/ref/ref, line 114");
  // The cell it has stays; the object dies with it.
  object->Release();
  EXPECT_EQ(destroyed, 1);
}

// A plain record has no proxy and so cannot notice that its target died. The read after the
// release still reaches the callback, which returns the marker; the marker is a local that does
// not depend on the target.
TEST(GcRef, PlainRecordAlwaysCallsBackWhateverTheOwner) {
  int destroyed = 0;
  auto* target = new Counted(&destroyed);
  Slot slot;
  GcRef* ref = Processor::GcCreateRef(target->EnsureGCData(), Processor::kGcRefPlain, &slot, &SlotCallback);
  EXPECT_EQ(ref->proxy, nullptr);
  int marker = 7;
  Processor::GcSet(ref, target->GetGCData(), &marker);
  EXPECT_EQ(ref->proxy, nullptr);  // kind 5 never attaches
  target->Release();
  ASSERT_EQ(destroyed, 1);
  void* out = nullptr;
  Processor::GcGet(ref, &out);
  EXPECT_EQ(out, &marker);
  EXPECT_EQ(slot.reads, 1);
  // The record has its own lifetime: the target's death does not free it, so the test must.
  Processor::GcFreeRef(ref);
}

// The proxy is shared by the target's cell and the record, and it carries the dead flag. Once the
// flag is set, a read returns without calling back, so a stale value is not handed out.
TEST(GcRef, TrackingRecordGoesQuietWhenItsTargetDies) {
  int destroyed = 0;
  auto* first = new Counted(&destroyed);
  auto* second = new Counted(&destroyed);
  Slot slot;
  GcRef* ref = Processor::GcCreateRef(first->EnsureGCData(), Processor::kGcRefTracking, &slot, &SlotCallback);
  Processor::GcProxy* proxy = ref->proxy;
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->GetRefCount(), 2);  // the cell and the record

  // Moving to another target releases the old proxy and attaches the new.
  int marker = 1;
  Processor::GcSet(ref, second->EnsureGCData(), &marker);
  EXPECT_EQ(slot.stores, 1);
  EXPECT_NE(ref->proxy, nullptr);
  // The record has let go, which leaves the reference of first's cell.
  EXPECT_EQ(proxy->GetRefCount(), 1);
  first->Release();
  // The variable must follow the record to its new proxy, because the old one has lost its last
  // known holder with first.
  proxy = ref->proxy;

  void* out = nullptr;
  Processor::GcGet(ref, &out);
  EXPECT_EQ(out, &marker);

  // The target dies: its proxy stays, dead, held by the record alone.
  second->Release();
  EXPECT_EQ(destroyed, 2);
  EXPECT_TRUE(proxy->dead.load());
  EXPECT_EQ(proxy->GetRefCount(), 1);
  // The variable starts with its own address, so any write by the read would show. The read count
  // staying at 1 confirms that the callback was not entered.
  void* untouched = &out;
  Processor::GcGet(ref, &untouched);
  EXPECT_EQ(untouched, &out);
  EXPECT_EQ(slot.reads, 1);

  // A store on the dead record lets the proxy go with its last reference.
  Processor::GcSet(ref, nullptr, nullptr);
  EXPECT_EQ(ref->proxy, nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // The proxy pointer dangles by now. Its address is merely looked up in the sanitizer's map and
  // never dereferenced.
  EXPECT_TRUE(__asan_address_is_poisoned(proxy));
#endif
  Processor::GcFreeRef(ref);
}

// Each call must raise exactly one assertion and then return, since the loop goes on to the next
// case. The lambdas capture nothing, which lets them convert to plain function pointers.
TEST(GcRef, MisuseIsReportedAndSkipped) {
  struct Case {
    const char* what;
    void (*call)();
    const char* message;
  } cases[] = {
      {"get on no record", [] { Processor::GcGet(nullptr, nullptr); },
       "Assertion failed: ref != 0, file processor/ref/object, line 137"},
      {"set on no record", [] { Processor::GcSet(nullptr, nullptr, nullptr); },
       "Assertion failed: ref != 0, file processor/ref/object, line 123"},
      {"kill of no cell", [] { Processor::GcKill(nullptr, true); },
       "Assertion failed: object != 0, file processor/ref/object, line 94"},
      {"set without a callback",
       [] {
         // Creating a record without a callback raises nothing; the assertion comes when the set
         // needs to call it. The record still has to be freed.
         GcRef* ref = Processor::GcCreateRef(nullptr, Processor::kGcRefPlain, nullptr, nullptr);
         Processor::GcSet(ref, nullptr, nullptr);
         Processor::GcFreeRef(ref);
       },
       "Assertion failed: Callback != 0, file processor/ref/object, line 304"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AssertionWatch watch;
    c.call();
    EXPECT_EQ(watch.Count(), 1);
    EXPECT_EQ(ProcessorTest::LastAssertion(), c.message);
  }
}

TEST(RefHolder, HoldsAValueThroughItsRecordCallback) {
  int destroyed = 0;
  auto* owner = new Counted(&destroyed);
  struct Held {
    static void Callback(void* context, int32_t operation, void* argument) {
      auto* holder = static_cast<Processor::RefHolder*>(context);
      if (operation == Processor::kGcOpStore) {
        auto* args = static_cast<Processor::RefHolder::SetArgs*>(argument);
        // The exchange hands the replaced owner back through the arguments, so that its reference
        // can be released.
        args->previous_owner = static_cast<RefObject*>(holder->value.exchange(args->owner));
      } else {
        // Reading copies the bare pointer and adds no reference, so the copy is no reason for the
        // owner to stay alive.
        static_cast<Processor::RefHolder*>(argument)->value.store(holder->value.load());
      }
    }
  };
  Processor::RefHolder holder;
  holder.Create(nullptr, &Held::Callback, Processor::kGcRefTracking);
  // This reference is the one the holder takes over. Reset gives it back, bringing the count from
  // 2 to 1; without it Reset would use up the test's own reference and the final Release would
  // touch a dead object.
  owner->AddRef();
  Processor::RefHolder::SetArgs args{owner, owner, nullptr};
  holder.Set(args);
  // The holder was empty, so the exchange had nothing to hand back.
  EXPECT_EQ(args.previous_owner, nullptr);
  EXPECT_NE(owner->GetGCData(), nullptr);  // the owner got its cell

  Processor::RefHolder out;
  holder.Get(out);
  EXPECT_EQ(out.value.load(), owner);
  holder.Reset();  // releases the holder's reference
  EXPECT_EQ(owner->GetRefCount(), 1);
  holder.Destroy();
  owner->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(ProcessorString, Latin1WideningAndPlainCopies) {
  // The cast is needed because 0xE9 does not fit a signed char inside braces. Latin-1 bytes equal
  // their code points, so it widens to U+00E9.
  const char bytes[] = {static_cast<char>(0xE9), 'A', 0};
  const Processor::String widened = Processor::StringFromLatin1(bytes);
  EXPECT_EQ(ProcessorTest::U16(widened), (std::u16string{0x00E9, 0x0041}));
  EXPECT_TRUE(Processor::StringFromLatin1(nullptr).isEmpty());
  EXPECT_TRUE(Processor::StringFromLatin1("").isEmpty());

  const std::u16string text = u"a\u00E9\U0001F600";
  const Processor::String copy(text);
  // Length counts UTF-16 units: one each for a and U+00E9, and a surrogate pair for U+1F600.
  EXPECT_EQ(copy.length(), 4);
  EXPECT_EQ(copy.ToU16String(), text);
  icu::UnicodeString bogus;
  // A bogus ICU string is distinct from an empty one, but converts to empty text.
  bogus.setToBogus();
  EXPECT_EQ(Processor::ToU16String(bogus), u"");
}

}  // namespace
