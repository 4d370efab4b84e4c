#!/usr/bin/env bash
# The demo's main job, inside tests/sandbox/run-in-sandbox: an unattended
# install of the package bundle, then the uninstall program it leaves with
# a clean-up of every product trace. Prints each exit status, the packages
# in the product's rpm database, the calls the agent's services got, what
# the agent's upgrade tool came to, the last line of the setup log, the
# product paths left behind and every path of the machine that the two runs
# changed (none).
#   demo_main_job.sh <build-dir>   (a relative one from the source tree)
set -uo pipefail
build=$1
log=/var/log/tallowbox-setup.log
database=/var/lib/Corvane/.rpmdb

# What the sandbox itself made of the machine's trees: the paths its
# overlays created that the machine lacks, and, marked "(removed)", the
# machine's paths they hide (whiteouts, and what a directory made anew
# covers). What other programs of the machine write meanwhile shows
# through the overlays but is no change of the runs. Left out: the setup
# log a run leaves, the sandbox's own files, and rpm's default database in
# root's home (Debian's rpm makes it when the machine's DKMS asks it who
# owns the kernel).
machine_paths() {
  local dir upper lower path relative
  for dir in etc usr var opt root home srv; do
    upper=$CORVANE_SANDBOX_LAYERS/$dir/upper
    lower=$CORVANE_SANDBOX_LAYERS/$dir/lower
    [ -d "$upper" ] || continue
    while IFS= read -r -d '' path; do
      relative=${path#"$upper"}
      if [ -c "$path" ] && [ "$(stat -c %t:%T "$path")" = 0:0 ]; then
        if [ -e "$lower$relative" ] || [ -L "$lower$relative" ]; then echo "/$dir$relative (removed)"; fi
      elif [ ! -e "$lower$relative" ] && [ ! -L "$lower$relative" ]; then
        echo "/$dir$relative"
      elif [ -d "$path" ] && [ ! -L "$path" ] &&
        [ "$(getfattr --absolute-names --only-values -n trusted.overlay.opaque "$path" 2>/dev/null)" = y ]; then
        for hidden in "$lower$relative"/* "$lower$relative"/.[!.]*; do
          [ -e "$hidden" ] || [ -L "$hidden" ] || continue
          [ -e "$path/${hidden##*/}" ] || [ -L "$path/${hidden##*/}" ] || echo "/$dir$relative/${hidden##*/} (removed)"
        done
      fi
    done < <(find "$upper" -mindepth 1 -print0)
  done | grep -v -x -E "$log|/var/lib/corvane-(standins|sandbox)(/.*)?|/root/\.rpmdb(/.*)?" | LC_ALL=C sort
}
before=$(mktemp)
machine_paths > "$before"

last_log_line() {
  echo "== last line of the setup log"
  grep -v '^$' "$log" | tail -n 1
}

echo "== tbsetup --auto --packages-bundle $build/rpmvault/rpmvault --skip-registration"
"$build/linux_install/tbsetup/tbsetup" --auto --packages-bundle "$build/rpmvault/rpmvault" \
  --skip-registration
install=$?
echo "== install exit status: $install"
echo "== packages"
rpm -qa --dbpath "$database" | sort
echo "== service calls"
cat /var/lib/Corvane/service_calls 2>/dev/null
echo "== upgrade tool"
grep -o -m 1 -e 'Upgrade actions successfully executed' -e 'Executing upgrade tool failed' "$log"
last_log_line

echo "== /usr/lib/Corvane/Quillstream/uninstall/uninstall --auto --purge"
/usr/lib/Corvane/Quillstream/uninstall/uninstall --auto --purge
uninstall=$?
echo "== uninstall exit status: $uninstall"
echo "== packages"
if [ -d "$database" ]; then rpm -qa --dbpath "$database" | sort; else echo "(no product rpm database)"; fi
last_log_line

echo "== product paths left behind"
left=$(ls -d /etc/Corvane /usr/lib/Corvane /var/lib/Corvane /var/log/Corvane /run/Corvane \
  "$HOME/.Corvane" 2>/dev/null)
echo "${left:-(none)}"
echo "== paths of the machine changed"
changed=$(machine_paths | diff "$before" - | sed -n 's/^> /+/p; s/^< /-/p')
rm -f "$before"
echo "${changed:-(none)}"
[ "$install" -eq 0 ] && [ "$uninstall" -eq 0 ] && [ -z "$left" ] && [ -z "$changed" ]
