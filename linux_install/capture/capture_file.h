// Capture files: an anonymous temporary file (its name is removed as soon as
// it is open) into which a child process's output is redirected, to be
// copied into the setup log or shown in a dialog afterwards.
#pragma once

#include <cstdio>
#include <string>

// A new capture stream, open for reading and writing, under the temporary
// directory; FatalError when it cannot be made.
FILE* CreateCaptureFile();

// The stream's text from its start, each line with its leading blanks and
// tabs removed and an extra line feed after it ("  a\nb\n" gives
// "a\n\nb\n\n").
std::string ReadCaptureText(FILE* stream);

// Exchanges what the two descriptors refer to.
void SwapFileDescriptors(int first, int second);
