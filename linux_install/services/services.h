// The product's services: stopped before their files are replaced, started
// again afterwards, each managed either by a System V init script in
// /etc/init.d or by a systemd unit. An init script wins over a unit. A
// start is checked with the service's status command, whose answer the
// caller turns into its bit of the status word.
#pragma once

// The services an install stops and starts, in that order.
inline constexpr const char* kAgentService = "corvane_agent";
inline constexpr const char* kZafService = "corvane_zaf";
inline constexpr const char* kRsmService = "corvane_rsm";
inline constexpr const char* kStorageServerService = "corvane_storageserver";
// Stopped only when the management-server component is removed.
inline constexpr const char* kManagementServerServices[] = {
    "corvane_web_service", "corvane_qms", "corvane_zmqgw", "corvane_monitoring_service",
    "corvane_qsm"};

// Stops the service through its init script (after exporting
// SYSTEMCTL_SKIP_REDIRECT=1 for the rest of the process, so that a script
// that would hand itself to systemctl runs as it stands) or through
// systemctl; nothing when it is installed neither way. Failures are not
// detected.
void StopService(const char* name);

// Starts the service and asks its status about every 100 ms until it
// succeeds, for at most 2 seconds. True when the status command exited
// with 0 within them, when the service is installed neither way,
// and with --skip-svc-start (which runs nothing). The start and the last
// status call are logged; a failed status as
// "- failed to start service '<name>'." too. A run asked to stop during the
// wait ends there (StopRequested).
bool StartService(const char* name);

// Whether the kernel has packet-filter tables for IPv4 (false) or IPv6
// (true): the first line of /proc/net/ip_tables_names (ip6_tables_names)
// is there and not empty.
bool ProbeFirewall(bool ipv6);
