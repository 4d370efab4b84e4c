// The formatting context: the process-wide pair of ICU converters that
// ConverterStd borrows, the code-page converter of the interface language
// (named by the catalogue) and the converter of the locale's code page. It
// is made on first use, without a lock (the main thread's), and released at
// exit.
#pragma once

#include <unicode/ucnv.h>

namespace Processor {

// Makes the context when it does not exist yet: the C library takes the
// user's locale (LC_ALL from the environment, with LC_NUMERIC kept at "C"
// so that number text and parsing keep their "."), and the code-page name
// is taken from the current catalogue.
void EnsureFormattingContext();

// The code-page converter: opened by the stored catalogue name, or, when
// that fails and the interface language has changed since, by the current
// catalogue's name. Null while neither opens; a later call tries again.
UConverter* GetCodePageConverter();
// The converter of the locale's code page, opened once; null while it does
// not open (each call tries again).
UConverter* GetDefaultConverter();

// Closes both converters; a ConverterStd that still borrows one must not be
// used afterwards. Runs at exit.
void ReleaseFormattingContext();

}  // namespace Processor
