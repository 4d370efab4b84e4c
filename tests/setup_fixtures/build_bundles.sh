#!/usr/bin/env bash
# Builds the package bundles of the setup tests: variants of the demo
# bundle, each a copy of the 32-bit container program with its own package
# archive, in <out-dir>/<variant>/rpmvault.
#   v1              the agent 12.0.1200 and the tools component 12.0.1200
#   pre-fails       an agent whose pre-install script fails
#   storage-status  an agent whose corvane_storageserver status exits 3
#   slow-pre        an agent whose pre-install script waits for a gate
#                   file, and the tools component
#   preun-fails     an agent whose pre-uninstall script fails while a
#                   file says so
# The snapshot-module and dkms packages are the demo bundle's.
#   build_bundles.sh <demo-recipes> <fixture-recipes> <demo-rpms> <rpmvault.program>
#                    <kernel-list> <make_package_archive.py> <upgrade-tool> <out-dir>
set -euo pipefail
demo=$(cd "$1" && pwd)
fixtures=$(cd "$2" && pwd)
demo_rpms=$(cd "$3" && pwd)
program=$4 kernel_list=$5 archive_writer=$6 upgrade_tool=$7
mkdir -p "$8"
dest=$(cd "$8" && pwd)
source "$demo/../rpmbuild_tree.sh"

# The gate of the slow script: it notes that it runs, then waits (at most a
# minute) until the test lets it go on.
gate=/var/lib/corvane-standins
slow="touch $gate/pre-started; i=0; while [ ! -e $gate/pre-gate ] && [ \$i -lt 600 ]; do sleep 0.1; i=\$((i+1)); done"
fails="echo 'QuillstreamAgent refuses to be installed here' >&2; exit 1"
refuses="if [ -e $gate/preun-refuses ]; then echo 'QuillstreamAgent refuses to be removed' >&2; exit 1; fi"

# variant <name> <tools version or -> [agent defines...]
variant() {
  local name=$1 tools=$2
  shift 2
  rpmbuild_tree_begin "$dest/$name"
  cp "$demo/agent/corvane_service" "$top/SOURCES/"
  cp "$upgrade_tool" "$top/SOURCES/upgrade_tool"
  rpmbuild_in_tree --target i386 "$@" "$demo/QuillstreamAgent.rpmdef"
  [ "$tools" = - ] || rpmbuild_in_tree --define "toolsversion $tools" "$fixtures/QuillstreamTools.rpmdef"
  rpmbuild_tree_end
  local rpms=()
  for rpm in "$out"/QuillstreamAgent-*.rpm "$out"/QuillstreamTools-*.rpm \
             "$demo_rpms"/voltrap_modules-*.rpm "$demo_rpms"/voltrap26_modules-*.rpm \
             "$demo_rpms"/dkms20-*.rpm "$demo_rpms"/dkms-*.rpm; do
    [ -e "$rpm" ] && rpms+=(--rpm "$rpm")
  done
  python3 "$archive_writer" --rpms "$out" --kernel-list "$kernel_list" \
    --out "$out/package_archive.zip" "${rpms[@]}"
  objcopy --add-section .zip="$out/package_archive.zip" --set-section-flags .zip=contents,readonly \
    --set-section-alignment .zip=1 "$program" "$out/rpmvault.tmp"
  mv -f "$out/rpmvault.tmp" "$out/rpmvault"
}

variant v1 12.0.1200 --define "agentversion 12.0.1200"
variant pre-fails - --define "prescript $fails"
variant storage-status - --define "failedstatus corvane_storageserver"
variant slow-pre 12.5.12420 --define "prescript $slow"
variant preun-fails - --define "preunscript $refuses"
