// What the caller's environment tells the installer: who ran it through
// sudo, whether a graphical display is reachable, and the parameters
// injected through CORVANE_INJECTED_DATA, whose first field carries the
// registration address in base64url.
#pragma once

#include <string>

// SUDO_UID when it names a user the password database knows; 0 otherwise
// (also when sudo was run by root).
unsigned GetSudoUid();

// DISPLAY is set (any value, the empty one included).
bool IsDisplayAvailable();

// Field `index` (from 0) of CORVANE_INJECTED_DATA, whose fields are separated
// by "~" and taken byte by byte; empty when the variable is unset, begins
// with "incipiens" (no data), or has fewer fields.
std::string GetInjectedParameter(unsigned index);

// The bytes that the base64url text `text` stands for; empty for an empty or
// malformed text (the caller treats both as absent data).
std::string Base64UrlDecode(const std::string& text);
