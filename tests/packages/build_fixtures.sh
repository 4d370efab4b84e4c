#!/usr/bin/env bash
# Builds the test packages with the bundle's rpmbuild settings.
#   build_fixtures.sh <recipes-dir> <out-dir>
set -euo pipefail
source "$(dirname "$0")/../../rpmvault/rpmbuild_tree.sh"
src=$(cd "$1" && pwd)
rpmbuild_tree_begin "$2"

for recipe in attributes conflicts epoch; do
  rpmbuild_in_tree "$src/$recipe.rpmdef"
done

generic() {  # name version release arch size
  rpmbuild_in_tree --define "pkgname $1" --define "pkgversion $2" --define "pkgrelease $3" \
    --define "pkgarch $4" --define "pkgsize $5" "$src/generic.rpmdef"
}
# The virtualization SDK in the versions the SDK check tells apart.
for version in 6.9 6.0 5.4 6 6.10 7.0 7.5 7; do
  generic parallels-virtualization-sdk "$version" 1 x86_64 100
done
# An installed release and a newer one in the repository.
generic fixture-upgrade 1.0 1 noarch 100
generic fixture-upgrade 2.0 1 noarch 40000
# The snapshot module's build prerequisites, all of them installed (for
# the kernel 4.15.0-1.el7.x86_64), recorded with --justdb.
for name in gcc make perl elfutils-libelf-devel; do
  generic "$name" 1.0 1 noarch 0
done
generic kernel-devel 4.15.0 1.el7 x86_64 0

# glibc packages that own this machine's C library.
libc=$(/usr/bin/ldd /bin/ls | awk '/libc.so.6/ { print $3; exit }')
for version in 2.3.1 2.36; do
  rpmbuild_in_tree --define "pkgversion $version" --define "libcpath $libc" "$src/glibc.rpmdef"
done

# Packages of the transaction recipe: NAME-VERSION-RELEASE.noarch.rpm.
product() {  # name version release [define value]...
  local defines=(--define "pkgname $1" --define "pkgversion $2" --define "pkgrelease $3")
  shift 3
  while [ "$#" -ge 2 ]; do
    defines+=(--define "$1 $2")
    shift 2
  done
  rpmbuild_in_tree "${defines[@]}" "$src/transaction.rpmdef"
}
# The install transaction's packages (fixture-NAME-1.0-1.noarch.rpm).
transaction() {  # name [define value]...
  local name=$1
  shift
  product "fixture-$name" 1.0 1 "$@"
}
transaction a pkgrequires fixture-b
transaction b
transaction c pkgrequires libfoo.so.1
transaction d pkgrequires libmissing.so.9
transaction e pkgprovides "libfoo.so.1()(32bit)"
transaction f prescript "echo 'fixture-f refuses to be installed' >&2; exit 1"
transaction g pkgconflicts "fixture-x, fixture-y"
transaction h postscript "sleep 11; echo 'fixture-h post-install done'"
transaction r preunscript "echo 'fixture-r refuses to be removed' >&2; exit 1"
transaction x
transaction y
transaction p pkgrequires fixture-q
transaction q pkgrequires fixture-p
transaction owner pkgowns /usr/lib/Corvane
# Components of the product for the installer's tests, under their own
# names: the agent of two versions (the second also in a release whose
# %pre fails), the snapshot module, and the components the availability
# rules and the server roles look for.
product QuillstreamAgent 12.0.1200 1
product QuillstreamAgent 12.5.12420 1
product QuillstreamAgent 12.5.12420 2 prescript "echo 'QuillstreamAgent refuses to be upgraded' >&2; exit 1"
for name in voltrap_modules OracleAgentFeature VurezEvoDUZ StorageServer; do
  product "$name" 1.0 1
done
# The package that owns a kernel's module tree, recorded with --justdb.
product kernel-uek 4.15.0 1 pkgowns /lib/modules/4.15.0-1.el7uek.x86_64/kernel
# The system database's dummy sed: it tells the installer that the system's
# rpm database knows the system's packages.
rpmbuild_in_tree --define "pkgname sed" "$src/transaction.rpmdef"

rpmbuild_tree_end
