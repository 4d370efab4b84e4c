// The brand's directories that the last uninstall of the brand removes:
// under the invoking user's home (hidden), /usr/lib, /var/lib, /var/log,
// /var/run and, with the clean-up choice, /etc. Each is removed as one path,
// without a shell and without following links.
#pragma once

#include <string>
#include <vector>

// The directory prefixes, each to be completed with the brand name:
// `home` + "/." ("/." when `home` is null or empty; left out when `home`
// is relative, since it would name a directory below wherever the run
// stands), "/usr/lib/", "/var/lib/", "/var/log/", "/var/run/", and "/etc/"
// when `clean_up`.
std::vector<std::string> BuildPurgeList(const char* home, bool clean_up);

// Removes each prefix + `brand` in order and logs what it did. Nothing when
// `brand` is empty.
void PurgeBrandDirectories(const std::vector<std::string>& prefixes, const std::string& brand);
