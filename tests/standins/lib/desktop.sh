# Shared core of the desktop-program stand-ins (browsers, viewers,
# dbus-launch), sourced by each of them. A desktop program may run as the
# user who started the installer through sudo, so besides the call the
# stand-in keeps that user's id: answers/TOOL/N.uid holds `id -u` of the
# N-th call, written just after the call's trace line.

source "$(dirname "${BASH_SOURCE[0]}")/standin.sh"

desktop_standin_record() {
  local tool=$1
  standin_record "$@"
  local dir=$STANDIN_ROOT/answers/$tool
  mkdir -p "$dir" 2>/dev/null || true
  # Whole or not at all: the test may look while this runs.
  id -u > "$dir/$STANDIN_CALL.uid.$$" && mv -f "$dir/$STANDIN_CALL.uid.$$" "$dir/$STANDIN_CALL.uid"
}
