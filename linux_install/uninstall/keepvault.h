// The older product's Keepvault partition, seen through that product's
// command tool /usr/sbin/tallowboxcmd: "--list" names the volumes (a line
// holding "Corvane Keepvault" is the Keepvault), "--qkv_delete" deletes it.
#pragma once

inline constexpr const char* kTallowboxTool = "/usr/sbin/tallowboxcmd";

// The tool lists a Keepvault; false when it cannot run.
bool HasKeepvault();
// The tool is there and lists a Keepvault.
bool IsKeepvaultPresent();
