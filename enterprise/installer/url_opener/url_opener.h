// Opening a web address or a document with the first suitable desktop
// program found on the machine, in the background: the program list is
// chosen by the address's scheme and each program is looked for in a fixed
// list of directories only.
#pragma once

#include <string>
#include <vector>

struct DesktopProgramList {
  std::vector<std::string> programs;
  std::vector<std::string> directories;
};

// Browsers for http, https and local pages, and for mailto.
extern const DesktopProgramList kWebPrograms;
extern const DesktopProgramList kMailPrograms;
// Viewers for local files whose name holds "pdf".
extern const DesktopProgramList kPdfPrograms;
// Where the program of an "execute://program@argument" address is looked for.
extern const std::vector<std::string> kExecuteDirectories;

// True when a program was started for `address` (it is not waited for;
// whether it shows the page is not known). Each program receives the
// address unchanged as its one argument.
bool OpenUrlInDesktop(const std::u16string& address);

// Tries the list's programs in order; true at the first that starts.
bool LaunchFromList(const std::u16string& address, const DesktopProgramList& list);

// Starts `program` (a plain name, never a path) from the first of
// `directories` that holds it as an executable file, with `argument` as its
// one argument, without a shell and without the loader variables. When the
// installer was run through sudo, the program runs as the invoking user,
// never as root on that user's display. konqueror is started through
// dbus-launch where one is found. False when nothing was started.
bool LaunchProgram(const std::string& program, const std::u16string& argument,
                   const std::vector<std::string>& directories);

// For an address that is a local path: true, with "file:" put in front of
// `copy`, when the path is a directory or a file the installer cannot
// execute; false for a missing path or an executable file.
bool PrepareLocalPath(std::u16string& copy);
