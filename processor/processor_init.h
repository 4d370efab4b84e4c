// Start and end of the formatting library. main marks the library
// initialised first thing; its singletons are made on first use. At exit
// the shutdown list destroys them, and the library's exit hook then
// de-initialises it and closes the trace threshold.
#pragma once

namespace Processor {

// Marks the library initialised (idempotent).
void EnsureInitialized();
bool IsInitialized();
// Raises the trace threshold above every level, runs the shutdown list and
// marks the library not initialised.
void Deinitialize();
// Registered to run at exit: de-initialises the library when needed.
void OnProcessExit();

}  // namespace Processor
