// The formatting library's shared objects under threads: singletons whose
// final release races new Instance calls, the payload pool, and tracking
// records read while their targets die. A binary of its own, so that the
// ThreadSanitizer pass builds and runs only these.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "processor/ref/ref.h"
#include "processor/singleton.h"
#include "processor/tests/support/processor_test_support.h"
#include "processor/utils/variant.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 100000;

template <class F>
void RunThreads(F&& body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&body, t] { body(t); });
  for (std::thread& thread : threads) thread.join();
}

std::atomic<int> g_made{0};
std::atomic<int> g_destroyed{0};

struct Counted : Processor::RefObject {
  Counted() { g_made.fetch_add(1); }
  ~Counted() override { g_destroyed.fetch_add(1); }
};

TEST(ProcessorThreads, LinkedSingletonIsMadeOnceWhateverTheRace) {
  struct Linked : Counted {};
  const int made = g_made.load();
  const int destroyed = g_destroyed.load();
  RunThreads([](int) {
    for (int i = 0; i < kRounds; ++i) Processor::Singleton<Linked>::Instance()->Release();
  });
  EXPECT_EQ(g_made.load() - made, 1);
  EXPECT_EQ(g_destroyed.load() - destroyed, 0);
}

TEST(ProcessorThreads, FinalReleaseRacesNewInstances) {
  PROCESSOR_IN_FRESH_PROCESS({
    // After the list has run, every last release destroys the singleton
    // and the next Instance makes a new one.
    Processor::RunShutdownList();
    struct Unlinked : Counted {};
    RunThreads([](int) {
      for (int i = 0; i < kRounds; ++i) {
        Unlinked* object = Processor::Singleton<Unlinked>::Instance();
        EXPECT_GT(object->GetRefCount(), 0);
        object->Release();
      }
    });
    EXPECT_GE(g_made.load(), 1);
    EXPECT_EQ(g_made.load(), g_destroyed.load());
  });
}

TEST(ProcessorThreads, PayloadPoolServesEveryThread) {
  RunThreads([](int t) {
    const char16_t* texts[] = {u"alpha", u"a longer text that needs its own buffer", u""};
    for (int i = 0; i < kRounds; ++i) {
      if (i % 2 == 0) {
        const Processor::Variant text(texts[(i + t) % 3]);
        ASSERT_EQ(text.GetString(), icu::UnicodeString(texts[(i + t) % 3]));
      } else {
        const Processor::Variant name = Processor::Variant::Identifier("identifier");
        ASSERT_EQ(name.GetIdentifier(), "identifier");
      }
    }
  });
  Processor::SingletonRef<Processor::Variant::Allocator> pool;
  EXPECT_LE(pool->StringCount(), Processor::Variant::Allocator::kPoolSize);
}

// The holder's value is a bare pointer: a tracking record hands it out
// only while the target lives.
void PointerCallback(void* context, int32_t operation, void* argument) {
  auto* holder = static_cast<Processor::RefHolder*>(context);
  if (operation == Processor::kGcOpStore) {
    auto* args = static_cast<Processor::RefHolder::SetArgs*>(argument);
    holder->value.store(args->value);
  } else {
    static_cast<Processor::RefHolder*>(argument)->value.store(holder->value.load());
  }
}

TEST(ProcessorThreads, TrackingHolderReadWhileTargetsDie) {
  const int made = g_made.load();
  const int destroyed = g_destroyed.load();
  Processor::RefHolder holder;
  holder.Create(nullptr, &PointerCallback, Processor::kGcRefTracking);
  std::atomic<int> seen{0};
  RunThreads([&](int t) {
    for (int i = 0; i < kRounds / 10; ++i) {
      if (t % 2 == 0) {
        auto* target = new Counted;
        Processor::RefHolder::SetArgs args{target, target, nullptr};
        holder.Set(args);
        target->Release();
      } else {
        Processor::RefHolder out;
        holder.Get(out);
        if (out.value.load() != nullptr) seen.fetch_add(1);
      }
    }
  });
  // Every target is dead now: the record hands out nothing.
  Processor::RefHolder out;
  out.value.store(&out);
  holder.Get(out);
  EXPECT_EQ(out.value.load(), &out);
  Processor::GcProxy* dead = holder.ref->proxy;
  ASSERT_NE(dead, nullptr);
  EXPECT_TRUE(dead->dead.load());
  EXPECT_EQ(dead->GetRefCount(), 1);
  holder.Destroy();  // frees the last dead proxy; the leak checker sees the rest
  EXPECT_EQ(g_made.load() - made, g_destroyed.load() - destroyed);
}

}  // namespace
