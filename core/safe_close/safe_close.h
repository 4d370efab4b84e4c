// Checked close: every close of a descriptor or a stream goes through here
// so that a double close (EBADF) is caught instead of silently closing a
// descriptor another thread has just been given. The reaction comes from
// CORVANE_SAFE_CLOSE, read once at start-up: a value holding "break" stops
// in a debugger (SIGTRAP), "abort" or no variable at all aborts, anything
// else ignores the misuse. Only a misused descriptor triggers the reaction:
// an I/O failure at close (EIO, ENOSPC, EINTR) is returned to the caller
// with errno as libc set it.
#pragma once

#include <cstdio>

inline constexpr int kSafeCloseIgnore = 0;
inline constexpr int kSafeCloseAbort = 1;
inline constexpr int kSafeCloseBreak = 2;

// close(2) and fclose(3) through libc's own functions, checked as above.
int SafeClose(int fd);
int SafeFclose(FILE* stream);

// Binds libc's close and fclose now, so that a child forked afterwards never
// needs to load anything; run before every fork.
void BindSafeClose();

// While suspended, closing a descriptor that is not open returns -1 quietly
// (a fresh child closing every descriptor number up to the limit).
void SuspendSafeCloseCheck();
void ResumeSafeCloseCheck();

// The process's reaction, fixed at start-up from CORVANE_SAFE_CLOSE.
int SafeCloseMode();
// The reaction that a value of CORVANE_SAFE_CLOSE selects (null: unset).
int ParseSafeCloseMode(const char* value);
