#!/usr/bin/env bash
# Builds the RPM packages of the demo bundle with rpmbuild, in a private
# rpmbuild tree under the build directory: nothing outside <out-dir> is
# written, and the machine's RPM database is never opened.
#   build_packages.sh <package-recipes-dir> <out-dir> <upgrade-tool>
set -euo pipefail

source "$(dirname "$0")/rpmbuild_tree.sh"
src=$(cd "$1" && pwd)
upgrade_tool=$3
rpmbuild_tree_begin "$2"
stamp=@$SOURCE_DATE_EPOCH
module_version=0.7.120

cp "$src/agent/corvane_service" "$src/dkms/dkms" "$top/SOURCES/"
# The product's upgrade tool is not ours: the agent carries the tests'
# stand-in in its place.
cp "$upgrade_tool" "$top/SOURCES/upgrade_tool"

# DKMS source archives of the snapshot module, in the layout "dkms ldtarball"
# reads: dkms_source_tree/ with dkms.conf and the sources, dkms_main_tree/.
for module in voltrap voltrap26; do
  stage=$top/tar-$module
  mkdir -p "$stage/dkms_source_tree" "$stage/dkms_main_tree"
  cp "$src/voltrap/voltrap.c" "$src/voltrap/Makefile" "$stage/dkms_source_tree/"
  sed -e "s/@MODULE@/$module/g" -e "s/@VERSION@/$module_version/g" \
    "$src/voltrap/dkms.conf.in" > "$stage/dkms_source_tree/dkms.conf"
  tar --sort=name --mtime="$stamp" --owner=0 --group=0 --numeric-owner \
    -C "$stage" -cf - dkms_main_tree dkms_source_tree |
    gzip -n -9 > "$top/SOURCES/$module-$module_version-all.tar.gz"
done

rpmbuild_in_tree --target i386 "$src/QuillstreamAgent.rpmdef"
for module in voltrap voltrap26; do
  rpmbuild_in_tree --define "module $module" "$src/voltrap_modules.rpmdef"
done
rpmbuild_in_tree --define "pkgname dkms20" --define "pkgversion 2.0.21" --define "pkgrelease 1" "$src/dkms.rpmdef"
rpmbuild_in_tree --define "pkgname dkms" --define "pkgversion 2.2.0.3" --define "pkgrelease 99" "$src/dkms.rpmdef"

rpmbuild_tree_end
