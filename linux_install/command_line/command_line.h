// Parsing the installer's command line with the run-time bound option
// library. The values land in g_options (linux_install/options); a few are
// derived here (--purge implies --uninstall, --auto-update implies --auto,
// the OAuth-allowed flag) and conflicting registration or proxy options end
// the run.
#pragma once

// The first thing a run does: stars out, in `argv` itself, the values of the
// options that carry secrets (--password/-w, --http-proxy-password,
// --qms-password, --token), so that the command line others see in
// /proc/<pid>/cmdline no longer shows them, and returns a copy of the
// arguments as they were, which the rest of the run parses. The copy lives
// until the process ends. Values are found as the parser reads them:
// "--name=value", "--name value", or a cluster of short options whose last
// one takes the rest of the word or the next word.
char** HideSecretArguments(int argc, char** argv);

// Parses argv, derives and checks. A malformed command line prints the
// reason and the usage and raises ExitError(1); conflicting options raise
// FatalError.
void ParseOptions(int argc, char** argv);
