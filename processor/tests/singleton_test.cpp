// Singletons, the shutdown list and the library's exit wiring.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "processor/processor_init.h"
#include "processor/singleton.h"
#include "processor/tests/support/processor_test_support.h"

namespace {

using Processor::RefObject;
using Processor::Singleton;

std::vector<std::string>& Destroyed() {
  static std::vector<std::string> names;
  return names;
}

template <char Name>
struct Named : RefObject {
  ~Named() override { Destroyed().push_back(std::string(1, Name)); }
};
using A = Named<'A'>;
using B = Named<'B'>;
using C = Named<'C'>;
using D = Named<'D'>;

TEST(Singleton, InstancesShareOneObjectThatTheListKeepsAlive) {
  Processor::EnsureInitialized();
  EXPECT_TRUE(Processor::IsInitialized());
  D* first = Singleton<D>::Instance();
  D* second = Singleton<D>::Instance();
  EXPECT_EQ(first, second);
  // Two callers and the head link.
  EXPECT_GE(first->GetRefCount(), 3);
  first->Release();
  second->Release();
  EXPECT_TRUE(Destroyed().empty());
  D* again = Singleton<D>::Instance();
  EXPECT_EQ(again, first);
  again->Release();
}

TEST(Singleton, ShutdownListDestroysNewestFirst) {
  PROCESSOR_IN_FRESH_PROCESS({
    Singleton<A>::Instance()->Release();
    Singleton<B>::Instance()->Release();
    C* held = Singleton<C>::Instance();
    EXPECT_TRUE(Destroyed().empty());
    Processor::RunShutdownList();
    // C is still held: unlinked, it survives until its caller lets go.
    EXPECT_EQ(Destroyed(), (std::vector<std::string>{"B", "A"}));
    held->Release();
    EXPECT_EQ(Destroyed(), (std::vector<std::string>{"B", "A", "C"}));
    // The list runs once.
    Processor::RunShutdownList();
    EXPECT_EQ(Destroyed().size(), 3u);
  });
}

TEST(Singleton, AfterTheListRanASingletonLivesOnlyWhileHeld) {
  PROCESSOR_IN_FRESH_PROCESS({
    Processor::RunShutdownList();
    A* first = Singleton<A>::Instance();
    EXPECT_EQ(first->GetRefCount(), 1);  // not linked
    A* second = Singleton<A>::Instance();
    EXPECT_EQ(second, first);
    second->Release();
    EXPECT_TRUE(Destroyed().empty());
    first->Release();
    EXPECT_EQ(Destroyed(), (std::vector<std::string>{"A"}));
    A* fresh = Singleton<A>::Instance();
    EXPECT_EQ(fresh->GetRefCount(), 1);
    fresh->Release();
    EXPECT_EQ(Destroyed(), (std::vector<std::string>{"A", "A"}));
  });
}

TEST(Singleton, ListOrderSurvivesAMiddleNodeLeaving) {
  PROCESSOR_IN_FRESH_PROCESS({
    Singleton<A>::Instance()->Release();
    B* b = Singleton<B>::Instance();
    Singleton<C>::Instance()->Release();
    // B leaves the middle of the list when its last reference goes after
    // the walk has unlinked it; A and C keep their order around it.
    Processor::RunShutdownList();
    EXPECT_EQ(Destroyed(), (std::vector<std::string>{"C", "A"}));
    b->Release();
    EXPECT_EQ(Destroyed(), (std::vector<std::string>{"C", "A", "B"}));
  });
}

// The probe program, returning from main, prints its singletons'
// destructors and then what it sees once the library's exit hook ran.
TEST(Singleton, ProgramExitDestroysSingletonsThenDeinitialises) {
  const std::string command = ProcessorTest::TestProgram("processor_probe") + " shutdown";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output,
            "trace threshold 2\n"
            "main returns\n"
            "~C\n~B\n~A\n"
            "after exit hook: initialised 0, trace threshold 6\n");
}

}  // namespace
