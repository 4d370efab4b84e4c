// Parsing the installer's command line with the run-time bound option
// library. The values land in g_options (linux_install/options); a few are
// derived here (--purge implies --uninstall, --auto-update implies --auto,
// the OAuth-allowed flag) and conflicting registration or proxy options end
// the run.
#pragma once

// Parses argv, derives and checks. A malformed command line prints the
// reason and the usage and raises ExitError(1); conflicting options raise
// FatalError. The values of the secret options are overwritten in argv
// afterwards, so the process's command line no longer shows them.
void ParseOptions(int argc, char** argv);
