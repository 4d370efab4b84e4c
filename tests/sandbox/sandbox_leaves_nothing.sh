#!/usr/bin/env bash
# Writes into every covered system directory inside the sandbox and checks
# that the writes were visible inside and that nothing is left outside.
set -euo pipefail
sandbox=$1
marker=corvane-sandbox-probe-$$-$RANDOM
dirs=(/etc /usr/lib /var/log /var/spool /opt /root /home /tmp)
[ -d /srv ] && dirs+=(/srv)

# Other sandboxes may come and go meanwhile: the check follows this run's own
# scratch directory, whose name the command prints last.
scratch=$("$sandbox" bash -euo pipefail -c '
  marker=$1; shift
  [ "${CORVANE_IN_SANDBOX:-}" = 1 ]
  # Every covered directory must be an overlay before anything is written,
  # and above all before a directory of the machine is removed below.
  for d in /etc /usr /var /opt /root /home /tmp; do
    [ "$(findmnt -n -o FSTYPE --mountpoint "$d" | tail -n 1)" = overlay ] || { echo "not an overlay: $d" >&2; exit 1; }
  done
  for d in "$@"; do
    mkdir -p "$d/$marker"
    echo inside > "$d/$marker/file"
    [ "$(cat "$d/$marker/file")" = inside ]
  done
  mkdir -p /etc/Corvane && echo x > /etc/Corvane/Global.config
  # A whole directory removed inside stays outside.
  rm -rf /etc/ssl
  [ ! -e /etc/ssl ]
  [ "$(stat -c %a /tmp)" = 1777 ]
  echo "$CORVANE_SANDBOX_SCRATCH"
' _ "$marker" "${dirs[@]}")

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
case $scratch in /run/corvane-sandbox.*) ;; *) echo "no scratch directory named: $scratch" >&2; exit 1 ;; esac
[ ! -e "$scratch" ] || { echo "scratch directory left in /run: $scratch" >&2; exit 1; }

# The command's exit status comes back unchanged.
set +e
"$sandbox" sh -c 'exit 7'
[ $? -eq 7 ] || { echo "exit status lost" >&2; exit 1; }
echo "sandbox: nothing left behind"
