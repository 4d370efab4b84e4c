#!/usr/bin/env bash
# Builds the components dialog's packages with the bundle's rpmbuild
# settings and puts them into a plain ZIP bundle.
#   make_component_bundle.sh <recipe> <bundle.zip>
set -euo pipefail
source "$(dirname "$0")/../../../rpmvault/rpmbuild_tree.sh"
recipe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
bundle=$(realpath -m "$2")
work=$bundle.packages
rm -rf "$work"
rpmbuild_tree_begin "$work"

component() {  # name summary description
  rpmbuild_in_tree --define "pkgname $1" --define "pkgsummary $2" --define "pkgdescription $3" "$recipe"
}
component fixture-core "Core files of the agent" "The files every component needs."
component fixture-runtime "Runtime of the agent" "The libraries every component loads."
component fixture-agent "Backup agent for Linux" "Backs up the files and volumes of this machine."
component fixture-preview "Preview features" "Features that are not finished yet."
component VurezEvoDUZ "Agent for Virtuozzo" "Backs up Virtuozzo containers and virtual machines."
component fixture-tools "Summary that the display attribute replaces" "Runs backups from shell scripts."
component fixture-helper "Helper library of the tools" "Code the command-line tools share."
# 75 columns.
component fixture-wide "Backup agent for the database servers of this machine, with all their tools" \
  "Its check box is as wide as a screen of 80 columns allows."

rpmbuild_tree_end
rm -f "$bundle.tmp"
(cd "$work" && zip -q -X "$bundle.tmp" ./*.rpm)
mv "$bundle.tmp" "$bundle"
rm -rf "$work"
