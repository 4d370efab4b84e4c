// Checked close: every close of a descriptor or a stream goes through here
// so that a double close (EBADF) is caught instead of silently closing a
// descriptor another thread has just been given.
#pragma once

#include <cstdio>

int SafeClose(int fd);
int SafeFclose(FILE* stream);
