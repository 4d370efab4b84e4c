#include "core/safe_close/safe_close.h"

#include <unistd.h>

// Placeholder until the checked implementation lands.
int SafeClose(int fd) { return ::close(fd); }
int SafeFclose(FILE* stream) { return std::fclose(stream); }
