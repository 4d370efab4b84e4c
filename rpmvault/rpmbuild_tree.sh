# Sourced by the scripts that build RPM packages: one private rpmbuild tree
# under the output directory, so that nothing outside it is written and the
# machine's RPM database is never opened, and fixed times, so that a rebuild
# gives the same packages.
#
#   rpmbuild_tree_begin <out-dir>      # sets $top and $out
#   rpmbuild_in_tree [rpmbuild args...] <spec>
#   rpmbuild_tree_end

export SOURCE_DATE_EPOCH=1622548800

rpmbuild_tree_begin() {
  mkdir -p "$1"
  out=$(cd "$1" && pwd)
  top=$out/rpmbuild
  rm -rf "$top"
  mkdir -p "$top/SOURCES" "$top/db" "$top/tmp"
}

rpmbuild_in_tree() {
  rpmbuild -bb --quiet \
    --define "_topdir $top" \
    --define "_dbpath $top/db" \
    --define "_tmppath $top/tmp" \
    --define "_rpmdir $out" \
    --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
    --define "use_source_date_epoch_as_buildtime 1" \
    --define "clamp_mtime_to_source_date_epoch 1" \
    --define "_buildhost corvane-build" \
    "$@"
}

rpmbuild_tree_end() {
  rm -rf "$top"
}
