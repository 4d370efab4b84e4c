// The texts of the module step. Catalogue texts are printf formats in the
// console encoding; outside text (paths, names) only ever goes in as an
// argument.
#pragma once

#include <string>

#include "core/common/message_catalog.h"

// `format` (a catalogue text, or several joined) with its arguments.
std::string FormatCatalogueText(const char* format, ...);
// The catalogue message `id` with its arguments.
std::string FormatConsoleMessage(Common::MessageId id, ...);

// A problem that ends a step: logged as an error and shown with Warn.
void ReportProblem(const std::string& text);
