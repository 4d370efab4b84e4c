#!/usr/bin/env bash
# make_wrapped_bundle.sh [-A] INSTALLER DATA_ZIP OUT
#
# Writes a shell-wrapped bundle: a 4096-byte header (a bash script that
# records the sizes of the two parts and the MD5 digest of the data part),
# then INSTALLER, then DATA_ZIP. With -A the archive's offsets are adjusted
# to the whole file (zip -A) before the digest is taken; without it they
# stay relative to the archive's start, as the archive was written.
set -euo pipefail
adjust=0
if [ "${1:-}" = -A ]; then adjust=1; shift; fi
if [ "$#" -ne 3 ]; then
  echo "usage: make_wrapped_bundle.sh [-A] INSTALLER DATA_ZIP OUT" >&2
  exit 2
fi
installer=$1 data=$2 out=$3
installer_size=$(stat -c %s "$installer")
data_size=$(stat -c %s "$data")

header() {  # digest
  cat <<SCRIPT
#!/bin/bash
# Self-extracting installer: the installer program follows this header,
# then its data archive.
let INSTALLER_SIZE=$installer_size
let INSTALLER_DATA_SIZE=$data_size
INSTALLER_DATA_MD5="$1"
dir=\$(mktemp -d) || exit 1
tail -c +\$((4096 + 1)) "\$0" | head -c \$INSTALLER_SIZE > "\$dir/tbsetup"
chmod 700 "\$dir/tbsetup"
"\$dir/tbsetup" --packages-bundle "\$(readlink -f "\$0")" "\$@"
status=\$?
rm -rf "\$dir"
exit \$status
SCRIPT
}

write_header() {  # digest
  local text
  text=$(header "$1")
  if [ "${#text}" -ge 4096 ]; then echo "header too long" >&2; exit 1; fi
  # Padded with line feeds to exactly 4096 bytes.
  { printf '%s\n' "$text"; head -c $((4096 - ${#text} - 1)) /dev/zero | tr '\0' '\n'; } > "$out.header"
}

write_header 00000000000000000000000000000000
cat "$out.header" "$installer" "$data" > "$out.tmp"
rm -f "$out.header"
if [ "$adjust" = 1 ]; then
  zip -qA "$out.tmp"
fi
# The digest covers the data part exactly as it now stands in the file.
digest=$(tail -c +$((4096 + installer_size + 1)) "$out.tmp" | head -c "$data_size" | md5sum | cut -d' ' -f1)
write_header "$digest"
dd if="$out.header" of="$out.tmp" conv=notrunc status=none
rm -f "$out.header"
chmod 755 "$out.tmp"
mv "$out.tmp" "$out"
