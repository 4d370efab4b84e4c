#include "linux_install/status_word/status_word.h"

namespace {
// Only the flow's one thread changes it.
uint32_t g_status_word = kStatusAllDone;
}  // namespace

uint32_t GetStatusWord() { return g_status_word; }

void SetStatusBits(uint32_t bits) { g_status_word |= bits; }

void ClearStatusBits(uint32_t bits) { g_status_word &= ~bits; }

void ResetStatusWord() { g_status_word = kStatusAllDone; }
