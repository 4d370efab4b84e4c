// Configurations known to break the snapshot module or the agent, looked
// for before an install: kernel builds with known defects, LVM volumes on a
// 2.4 kernel, disk devices whose /dev node is missing or belongs to another
// device, and a missing utf8 NLS module where the distribution needs it.
// None of them stops the run: every issue goes into one warning, shown
// once. A check that cannot read its source reports nothing.
#pragma once

#include <string>

// The issues text for the kernel release `kernel_release` (uname's
// release): one "* <issue>\n" item per issue, empty when there is none.
// Kernel issues come first, then LVM, then the devices, then utf8.
std::string CollectSystemIssues(const std::string& kernel_release);

// The sd* partitions of /proc/partitions whose node in /dev is missing, or
// has other device numbers; empty when every node agrees.
std::string CheckPartitionDevices();

// "The utf8 kernel module is missing." where the distribution rules ask for
// the check, the release of lsb_release is above 12.3 and the release's
// module tree lacks nls_utf8.ko; empty otherwise.
std::string CheckUtf8NlsModule(const std::string& kernel_release);

// The issues of the running system, when there are any, in a "Warning"
// dialog on the full screen, else as "Warning" and the text on standard
// output.
void RunSystemChecks();
