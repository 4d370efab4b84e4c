// The kernels for which the package bundle carries a prebuilt snapshot
// module: the data file voltrap26_modules.lst, one kernel release a line.
// A run on one of them needs no build prerequisites.
#pragma once

#include <string>
#include <vector>

// The releases of the list in file order, empty lines included, each cut
// at its line end (a CR before the LF goes too). The file is extracted
// into a fresh private directory under the temporary directory and removed
// with it. A list that cannot be had (no bundle, no such member) is logged
// and gives no lines; nothing is thrown.
std::vector<std::string> GetBinaryVolTrapKernels();

// --voltrap-list: prints the list on standard output, a release a line;
// the exit status of the run (0).
int PrintBinaryVolTrapKernels();

// Before the product model is built: unless the run uninstalls, and when
// --skip-prereq-check is clear or --force-weak-voltrap is set, a running
// kernel found in the list turns on --skip-prereq-check (and off
// --force-weak-voltrap, since the prebuilt module is installed the DKMS
// way), each logged.
void CheckPrebuiltVolTrapModule();
