#!/usr/bin/env bash
# The installer's members of the resource archive: each is there, whole,
# under the name the start-up asks for.
#   archive_members_test.sh ARCHIVE LIBSTDCXX
set -euo pipefail
archive=$1 libstdcxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$archive" -d "$work"
fail() { echo "$*" >&2; exit 1; }

xmllint --noout "$work/install.xml" || fail "install.xml is not well-formed"
grep -q '<feature_def name="QuillstreamAgent"' "$work/install.xml" || fail "install.xml lacks the agent component"
for name in rpmrc macros gpg_public_key.txt; do
  cmp -s "$work/$name" "$(dirname "$0")/../archive/$name" || fail "$name is not the shipped file"
done
cmp -s "$work/libstdc++.so.6.0.24" "$libstdcxx" || fail "libstdc++.so.6.0.24 is not the libstdc++ the program links"
for member in libgcc_s.so.1:libgcc_s.so.1 libstdc++.so.6.0.24:libstdc++.so.6 libssp.so.0:libssp.so.0 \
              libpopt.so:libpopt.so.0 libnewt.so:libnewt.so.0.52 libslang.so:libslang.so.2; do
  name=${member%%:*} soname=${member#*:}
  [ -s "$work/$name" ] || fail "missing: $name"
  readelf -d "$work/$name" | grep -q "(SONAME).*\[$soname\]" || fail "$name does not carry the soname $soname"
done
# The empty runtime library defines nothing of its own.
if readelf --dyn-syms -W "$work/libssp.so.0" | awk '$7 != "UND" && $5 == "GLOBAL" && $4 == "FUNC"' | grep -q .; then
  fail "libssp.so.0 defines functions"
fi
# No ICU data travels in the archive: the system library carries it.
if unzip -l "$archive" | grep -q 'icudt'; then fail "ICU data in the archive"; fi
echo "archive members: ok"
