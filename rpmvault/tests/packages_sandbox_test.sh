#!/usr/bin/env bash
# Inside the sandbox: installs the bundle's packages from the container and
# drives what they carry (the agent's init scripts, the DKMS stand-in with
# the snapshot module's source archive), then erases the module's package
# and dkms. The bundle's dkms goes over the machine's own here, which the
# sandbox throws away.
#   packages_sandbox_test.sh <rpmvault>
set -euo pipefail
vault=$1
work=$(mktemp -d /tmp/rpmvault_packages.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }

# unzip warns (status 1) about the program in front of the archive.
unzip -q "$vault" '*.rpm' || [ $? -eq 1 ] || fail "unzip of the packages"
mkdir db
rpm -U --nodeps --ignorearch --dbpath "$work/db" \
  QuillstreamAgent-12.5.12420-1.i386.rpm voltrap26_modules-0.7.120-1.noarch.rpm \
  dkms-2.2.0.3-99.noarch.rpm || fail "rpm -U"
rpm -q --dbpath "$work/db" QuillstreamAgent voltrap26_modules dkms >/dev/null || fail "rpm -q"

for svc in corvane_agent corvane_zaf corvane_rsm corvane_storageserver; do
  script=/etc/init.d/$svc
  [ -x "$script" ] || fail "$script missing"
  if "$script" status; then fail "$svc runs before start"; fi
  "$script" start || fail "$svc start"
  "$script" status || fail "$svc status after start"
  "$script" stop || fail "$svc stop"
  if "$script" status; then fail "$svc runs after stop"; fi
done
calls=$(grep -c '^corvane_agent ' /var/lib/Corvane/service_calls)
[ "$calls" -eq 5 ] || fail "corvane_agent recorded $calls calls"
grep -qx 'corvane_zaf start' /var/lib/Corvane/service_calls || fail "call record"

# The upgrade tool in the agent's place: without a scenario it reports the
# workflow's progress and a successful completion.
tool=/usr/lib/Corvane/UpgradeTool/upgrade_tool
[ -x "$tool" ] || fail "$tool missing"
report=$("$tool" --workflow=zaf) || fail "upgrade tool run"
grep -q '"Workflow": "zaf", "ProgressCurrent": 100' <<<"$report" || fail "upgrade tool progress: $report"
grep -q '"CtrlType": 1, "CompletionStatus": 0' <<<"$report" || fail "upgrade tool completion: $report"

/usr/sbin/dkms ldtarball --force \
  --archive /usr/lib/Corvane/kernel_modules/voltrap26-0.7.120-all.tar.gz >/dev/null ||
  fail "dkms ldtarball"
[ -r /var/lib/dkms/voltrap26/0.7.120/source/dkms.conf ] || fail "DKMS tree"
/usr/sbin/dkms status | grep -qx 'voltrap26, 0.7.120: added' || fail "dkms status"
if /usr/sbin/dkms ldtarball --archive /nonexistent.tar.gz 2>/dev/null; then
  fail "ldtarball of a missing archive succeeded"
fi
# Erasing the module package takes the module out of DKMS and /usr/src again;
# the dkms package then leaves no DKMS tree behind.
rpm -e --nodeps --dbpath "$work/db" voltrap26_modules || fail "rpm -e voltrap26_modules"
[ ! -e /var/lib/dkms/voltrap26 ] || fail "the module's DKMS tree outlived its package"
[ ! -e /usr/src/voltrap26-0.7.120 ] || fail "the module's source tree outlived its package"
rpm -e --nodeps --dbpath "$work/db" dkms || fail "rpm -e dkms"
[ ! -e /var/lib/dkms ] && [ ! -e /usr/sbin/dkms ] || fail "dkms left its files"
echo "packages install and run"
