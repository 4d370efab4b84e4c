#include "processor/processor_init.h"

#include <atomic>
#include <cstdlib>

#include "logging/trace.h"
#include "processor/ref/ref.h"
#include "processor/singleton.h"

namespace Processor {

namespace {

std::atomic<int> g_initialized{0};

// Registered during static initialisation, before the shutdown list is
// normally first used, so it runs after the list's own exit clean-up; in
// the other order the list simply finds itself run already.
const bool g_exit_hook_registered = (std::atexit(&OnProcessExit), true);

}  // namespace

void EnsureInitialized() {
  int expected = 0;
  if (g_initialized.load() == 0) g_initialized.compare_exchange_strong(expected, GcInitialize());
}

bool IsInitialized() { return g_initialized.load() != 0; }

void Deinitialize() {
  Logging::SetTraceThreshold(Logging::kTraceShutdown);
  RunShutdownList();
  GcYield();
  GcFinalize();
  g_initialized.store(0);
}

void OnProcessExit() {
  if (g_initialized.load() != 0) Deinitialize();
}

}  // namespace Processor
