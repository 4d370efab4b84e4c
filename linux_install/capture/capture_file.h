// Capture files: an anonymous temporary file (its name is removed as soon as
// it is open) into which a child process's output is redirected, to be
// copied into the setup log or shown in a dialog afterwards.
#pragma once

#include <cstdio>
#include <string>

// ReadCaptureText: the stream's text for the log or a dialog.
#include "linux_install/setup_log/capture_text.h"

// A new capture stream, open for reading and writing, under the temporary
// directory; FatalError when it cannot be made.
FILE* CreateCaptureFile();

// Exchanges what the two descriptors refer to.
void SwapFileDescriptors(int first, int second);
