#!/usr/bin/env bash
# Installs what is missing, makes a release build and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# Only what the demo runs: the package container, the installer, and the
# catalogue dump it falls back to.
# CORVANE_JOBS caps the parallel jobs when several trees build at once.
cmake --build build-release -j "${CORVANE_JOBS:-$(nproc)}" --target rpmvault_container tbsetup catalog_dump

if [ -x build-release/rpmvault/rpmvault ]; then
  echo "== rpmvault"
  build-release/rpmvault/rpmvault
  echo "== package archive of rpmvault"
  unzip -l build-release/rpmvault/rpmvault 2>/dev/null || true
else
  echo "== message catalogue"
  build-release/core/common/catalog_dump 385 381 390
fi

# The main job: an unattended install of the bundle and the clean-up
# uninstall it leaves, on the throwaway overlays of the sandbox.
echo "== main job"
tests/sandbox/run-in-sandbox scripts/demo_main_job.sh build-release
