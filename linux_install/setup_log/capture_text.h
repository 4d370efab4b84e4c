// The text of a capture file (the anonymous file a child process's output
// went into), read back for the log or a dialog. Kept beside the log, below
// the dialogs, which show captured output in their error boxes.
#pragma once

#include <cstdio>
#include <string>

// The stream's text from its start, each line with its leading blanks and
// tabs removed and an extra line feed after it ("  a\nb\n" gives
// "a\n\nb\n\n"). A null stream gives "".
std::string ReadCaptureText(FILE* stream);
