#!/usr/bin/env bash
# host_paths.sh record FILE | check FILE
#
# The paths of this machine that bear the product's or its tools' names (or
# are rpm's database under a home directory, or lie under /nonexistent), in
# /etc /usr /var (but /var/tmp and /var/cache) /root /home /opt /srv and at
# the top of /, outside the checkout and any other checkout of the project;
# and root's crontab. "record" notes them in FILE; "check" fails, naming
# them, when any has appeared, changed or gone since: a test that ran
# outside the sandbox, or a sandbox that leaked, did it. What other programs
# of the machine write meanwhile bears none of these names.
set -euo pipefail
if [ "$#" -ne 2 ] || { [ "$1" != record ] && [ "$1" != check ]; }; then
  echo "usage: host_paths.sh record|check FILE" >&2
  exit 2
fi
checkout=$(cd "$(dirname "$0")/../.." && pwd -P)

list() {
  local trees=() tree
  for tree in /etc /usr /var /root /home /opt /srv; do [ -d "$tree" ] && trees+=("$tree"); done
  {
    # Other checkouts of the project (another suite may build in one
    # meanwhile) are left out as this one is.
    find "${trees[@]}" -xdev \( -path /var/tmp -o -path /var/cache -o -path "$checkout" \) -prune -o \
      \( -path '*/tests/sandbox/host_paths.sh' -printf 'checkout %h\n' \) -o \
      \( -iname '*corvane*' -o -iname '*quillstream*' -o -iname '*tallowbox*' -o -iname '*voltrap*' \
         -o -name .rpmdb -o -name schedwrapper \) -printf 'path %p\n' 2>/dev/null |
      awk '$1 == "checkout" { sub(/^checkout /, ""); sub(/\/tests\/sandbox$/, ""); checkouts[$0] = 1; next }
           { sub(/^path /, ""); paths[++n] = $0 }
           END {
             for (i = 1; i <= n; i++) {
               inside = 0
               for (c in checkouts) if (index(paths[i], c "/") == 1 || paths[i] == c) inside = 1
               if (!inside) print paths[i]
             }
           }' || true
    find / -mindepth 1 -maxdepth 1 \( -iname '*corvane*' -o -iname '*quillstream*' \) -print
    [ -e /nonexistent ] && find /nonexistent -print 2>/dev/null
    echo "root's crontab: $(crontab -l -u root 2>/dev/null | sha256sum | cut -c1-16)"
  } | LC_ALL=C sort
}

case $1 in
  record) list > "$2" ;;
  check)
    changed=$(list | LC_ALL=C comm -3 "$2" - | sed 's/^\t/+ /; t; s/^/- /')
    if [ -n "$changed" ]; then
      echo "host_paths.sh: on the machine, since the suite began (+ new, - gone):" >&2
      echo "$changed" >&2
      exit 1
    fi
    echo "host paths: as they were"
    ;;
esac
