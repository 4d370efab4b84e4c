// The status word: one bit per step after the package transaction (module
// build and load, service starts, registration, platform support). Those
// steps do not stop an install when they fail; each clears its bit on
// failure and sets it on success, so the word is 0xFFFFFFFF exactly when
// every step succeeded. The result screen, the last log line and the exit
// status under --strict read it.
#pragma once

#include <cstdint>

enum StatusBit : uint32_t {
  kStatusAgentStarted = 0x01,
  kStatusModuleBuilt = 0x02,
  kStatusModuleLoaded = 0x04,
  kStatusZafStarted = 0x08,
  kStatusRsmStarted = 0x10,
  kStatusRegistered = 0x20,
  kStatusStorageServerStarted = 0x40,
  kStatusPcsSupported = 0x200,
};

inline constexpr uint32_t kStatusAllDone = 0xFFFFFFFF;

uint32_t GetStatusWord();
void SetStatusBits(uint32_t bits);
void ClearStatusBits(uint32_t bits);
// Back to 0xFFFFFFFF.
void ResetStatusWord();
