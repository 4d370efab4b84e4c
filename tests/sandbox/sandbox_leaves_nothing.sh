#!/usr/bin/env bash
# Writes into every covered system directory inside the sandbox and checks
# that the writes were visible inside and that nothing is left outside; then
# checks the fresh product state, the private cgroup file, the stand-in
# directory and a nested sandbox.
set -euo pipefail
sandbox=$1
marker=corvane-sandbox-probe-$$-$RANDOM
dirs=(/etc /usr/lib /var/log /var/spool /opt /root /home /tmp /run /boot /dev)
[ -d /srv ] && dirs+=(/srv)

# Other sandboxes may come and go meanwhile: the check follows this run's own
# scratch directories, whose names the command prints last (outer, nested).
scratches=$("$sandbox" bash -euo pipefail -c '
  marker=$1; sandbox=$2; shift 2
  fail() { echo "$*" >&2; exit 1; }
  [ "${CORVANE_IN_SANDBOX:-}" = 1 ]
  # Every covered directory must be an overlay before anything is written,
  # and above all before a directory of the machine is removed below.
  for d in /etc /usr /var /opt /root /home /tmp /run /boot /dev; do
    [ "$(findmnt -n -o FSTYPE --mountpoint "$d" | tail -n 1)" = overlay ] || fail "not an overlay: $d"
  done
  for d in "$@"; do
    mkdir -p "$d/$marker"
    echo inside > "$d/$marker/file"
    [ "$(cat "$d/$marker/file")" = inside ]
  done
  # A whole directory removed inside stays outside.
  rm -rf /etc/ssl
  [ ! -e /etc/ssl ]
  [ "$(stat -c %a /tmp)" = 1777 ]
  # The devices still work through the /dev overlay, terminals and shared
  # memory included.
  echo x > /dev/null
  python3 -c "import os, pty; m, s = pty.openpty(); os.write(s, b\"x\"); assert os.read(m, 1) == b\"x\"" || fail "no pty"
  python3 -c "from multiprocessing import shared_memory as sm; b = sm.SharedMemory(create=True, size=16); b.close(); b.unlink()" || fail "no shared memory"

  # The layers: what the sandbox wrote is in the upper one, the machine'"'"'s
  # directory beneath lacks it and cannot be written.
  layers=$CORVANE_SANDBOX_LAYERS
  [ -f "$layers/etc/upper/$marker/file" ] && [ ! -e "$layers/etc/lower/$marker" ] || fail "layers of /etc not shown"
  [ -d "$layers/etc/lower/ssl" ] || fail "the machine'"'"'s /etc not shown beneath"
  ! touch "$layers/etc/lower/$marker" 2>/dev/null || fail "the machine'"'"'s /etc writable through the layers"

  # /var/run is the covered /run.
  [ -f "/var/run/$marker/file" ] || fail "/var/run does not lead into the covered /run"

  # The product state starts empty.
  for p in /etc/Corvane /usr/lib/Corvane /var/lib/Corvane /var/log/tallowbox-setup.log /tmp/tallowbox_inst.lock /run/Corvane; do
    [ ! -e "$p" ] || fail "present inside: $p"
  done
  # The cgroup file is a private, empty, writable file.
  [ "$(findmnt -n -o SOURCE --mountpoint /sys/fs/cgroup | tail -n 1)" = corvane-cgroup ] || fail "cgroup not covered"
  [ -f /sys/fs/cgroup/systemd/tasks ] && [ ! -s /sys/fs/cgroup/systemd/tasks ] || fail "tasks not empty"
  echo $$ > /sys/fs/cgroup/systemd/tasks
  # The stand-in directory, open to everyone, with bin/ first on PATH.
  st=/var/lib/corvane-standins
  [ "$(stat -c %a $st)" = 1777 ] && [ "$(stat -c %a $st/answers)" = 1777 ] || fail "stand-in directory modes"
  [ "$(stat -c %a $st/trace)" = 666 ] && [ ! -s $st/trace ] || fail "trace not an empty open file"
  [ -d $st/bin ] && [ "${PATH%%:*}" = $st/bin ] || fail "bin/ not first on PATH: $PATH"

  # A nested sandbox starts from this one but with a fresh product state and
  # stand-in directory, and leaves this one as it was.
  mkdir -p /etc/Corvane && echo x > /etc/Corvane/Global.config
  echo outer > /var/log/tallowbox-setup.log
  printf "tool\tcall\n" > $st/trace
  nested=$("$sandbox" bash -euo pipefail -c "
    [ ! -e /etc/Corvane ] && [ ! -e /var/log/tallowbox-setup.log ] || { echo \"nested sees the outer state\" >&2; exit 1; }
    [ ! -s $st/trace ] || { echo \"nested trace not fresh\" >&2; exit 1; }
    [ ! -s /sys/fs/cgroup/systemd/tasks ] || { echo \"nested tasks not fresh\" >&2; exit 1; }
    [ -e \"/etc/ssl\" ] && exit 1
    [ -f \"/tmp/$marker/file\" ] || { echo \"nested does not see the outer files\" >&2; exit 1; }
    touch /etc/nested-$marker
    echo \"\$CORVANE_SANDBOX_SCRATCH\"
  ")
  [ ! -e /etc/nested-$marker ] || fail "nested write reached the outer sandbox"
  [ "$(cat /etc/Corvane/Global.config)" = x ] && [ "$(cat /var/log/tallowbox-setup.log)" = outer ] || fail "nested removal reached the outer sandbox"
  [ "$(cat $st/trace)" = "$(printf "tool\tcall")" ] || fail "nested trace reached the outer sandbox"
  [ ! -e "$nested" ] || fail "nested scratch directory left: $nested"
  echo "$CORVANE_SANDBOX_SCRATCH $nested"
' _ "$marker" "$sandbox" "${dirs[@]}")

for d in "${dirs[@]}"; do
  if [ -e "$d/$marker" ]; then
    echo "leaked: $d/$marker" >&2
    exit 1
  fi
done
[ -d /etc/ssl ] || { echo "removal inside reached the machine" >&2; exit 1; }
if [ -e /etc/Corvane/Global.config ] && [ "$(cat /etc/Corvane/Global.config)" = x ]; then
  echo "leaked: /etc/Corvane/Global.config" >&2; exit 1
fi
[ "$(findmnt -n -o SOURCE --mountpoint /sys/fs/cgroup | tail -n 1)" != corvane-cgroup ] || { echo "cgroup cover leaked" >&2; exit 1; }
for p in /var/lib/corvane-standins /var/lib/corvane-sandbox; do
  [ ! -e "$p" ] || { echo "leaked: $p" >&2; exit 1; }
done
read -r scratch nested <<<"$scratches"
for s in "$scratch" "$nested"; do
  case $s in /run/corvane-sandbox.*) ;; *) echo "no scratch directory named: $s" >&2; exit 1 ;; esac
  [ ! -e "$s" ] || { echo "scratch directory left in /run: $s" >&2; exit 1; }
done

# A checkout inside a directory that only root may enter (a home directory,
# one made by mktemp -d): inside, another user runs a program from there,
# named by its path or reached from the working directory, and outside the
# directory keeps its mode. One such directory lies on a covered tree (/tmp),
# one beside the build tree, which no overlay covers.
probe_dirs=()
trap 'rm -rf "${probe_dirs[@]}"' EXIT
for parent in /tmp "$PWD"; do
  private=$(mktemp -d "$parent/private.XXXXXX")
  probe_dirs+=("$private")
  mkdir -m 0755 "$private/checkout"
  printf '#!/bin/sh\necho "$(id -un) ran"\n' > "$private/checkout/probe"
  chmod 0755 "$private/checkout/probe"
  as_nobody=(setpriv --reuid nobody --regid nogroup --clear-groups)
  [ "$("$sandbox" "${as_nobody[@]}" "$private/checkout/probe")" = "nobody ran" ] ||
    { echo "nobody cannot run a program under $private" >&2; exit 1; }
  [ "$(cd "$private/checkout" && "$sandbox" "${as_nobody[@]}" ./probe)" = "nobody ran" ] ||
    { echo "nobody cannot run a program from the working directory $private/checkout" >&2; exit 1; }
  [ "$(stat -c %a "$private")" = 700 ] || { echo "the mode of $private changed outside" >&2; exit 1; }
done

# The sandbox has processes of its own: inside, this script is not seen,
# and what the command leaves running ends with it.
"$sandbox" bash -c '! kill -0 "$1" 2>/dev/null && (exec -a "$2" sleep 600) &' _ $$ "left-$marker" ||
  { echo "the sandbox sees the machine's processes" >&2; exit 1; }
for cmdline in /proc/[0-9]*/cmdline; do
  if [ "$(tr '\0' ' ' 2>/dev/null < "$cmdline")" = "left-$marker 600 " ]; then
    echo "a process of the sandbox outlived it: $cmdline" >&2; exit 1
  fi
done

# The command's exit status comes back unchanged.
set +e
"$sandbox" sh -c 'exit 7'
[ $? -eq 7 ] || { echo "exit status lost" >&2; exit 1; }
echo "sandbox: nothing left behind"
