#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, runs the
# thread tests under ThreadSanitizer and the fuzzers for a bounded time, then
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
# What of the product's stands on this machine now, to tell at the end that
# the suite left nothing behind.
mkdir -p build
tests/sandbox/host_paths.sh record build/host-paths.before

# CORVANE_JOBS caps the parallel jobs when several trees build at once.
jobs=${CORVANE_JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON >/dev/null
cmake --build build -j "$jobs"
# Locales that tests switch to, made in the build tree (LOCPATH=build/locales).
scripts/locales.sh build/locales en_US.ISO-8859-1 ru_RU.KOI8-R hy_AM.ARMSCII-8 tr_TR.UTF-8

# The thread primitives, the ZIP reader's shared source, the share browser
# and the formatting library's shared objects once more under
# ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON >/dev/null
cmake --build build-tsan --target common_thread_tests file_tests smb_supp_thread_tests \
  processor_thread_tests registration_harness register_helper_oauth2_sandbox_tests \
  upgrade_client_sandbox_tests -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 build-tsan/core/common/common_thread_tests --gtest_brief=1
# Two members of one archive read in two threads: they share the source
# under the archive lock and inflate outside it.
TSAN_OPTIONS=halt_on_error=1 build-tsan/core/file/file_tests --gtest_brief=1 \
  --gtest_filter='ZipReader.TwoThreadsReadTwoMembersOfOneArchive'
# The share browser's threads need the SMB tool's stand-in: in the sandbox.
TSAN_OPTIONS=halt_on_error=1 tests/sandbox/run-in-sandbox \
  build-tsan/core/linex/smb_supp/smb_supp_thread_tests --gtest_brief=1
TSAN_OPTIONS=halt_on_error=1 build-tsan/processor/processor_thread_tests --gtest_brief=1
# The device-flow registration: its polling thread beside the dialog, in a
# harness on a tmux screen inside the sandbox.
TSAN_OPTIONS=halt_on_error=1 tests/sandbox/run-in-sandbox \
  build-tsan/linux_install/register_helper_oauth2/register_helper_oauth2_sandbox_tests --gtest_brief=1 \
  --gtest_filter='Screen.DeviceFlow*:Screen.Cancel*:Screen.Expired*:Screen.Refused*'

# The upgrade tool's messages reach the callbacks on the output reader
# thread while the caller waits for the tool.
TSAN_OPTIONS=halt_on_error=1 tests/sandbox/run-in-sandbox \
  build-tsan/enterprise/tools/upgrade/client/upgrade_client_sandbox_tests --gtest_brief=1

# libFuzzer runs (about 20 s each) when clang is present.
run_fuzzer() {  # name binary seed-directory [sandbox]
  local name=$1 binary=$2 seeds=$3 runner=()
  # A target whose code reads the registry (which makes /etc/Corvane) runs
  # inside the sandbox.
  if [ "${4:-}" = sandbox ]; then runner=(tests/sandbox/run-in-sandbox); fi
  mkdir -p build-fuzz/artifacts "build-fuzz/corpus/$name"
  cp "$seeds"/* "build-fuzz/corpus/$name/"
  if ! "${runner[@]}" "$binary" -max_total_time=20 -max_len=16384 -artifact_prefix=build-fuzz/artifacts/ \
      "build-fuzz/corpus/$name" >"build-fuzz/$name.log" 2>&1; then
    tail -n 40 "build-fuzz/$name.log"
    exit 1
  fi
  echo "fuzz $name: no crash in 20 s"
}
if command -v clang++ >/dev/null; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DCORVANE_FUZZ=ON >/dev/null
  cmake --build build-fuzz -j "$jobs" --target error_deserialize_fuzzer utf8_roundtrip_fuzzer \
    xml_load_fuzz binary_xml_fuzz zip_open_fuzzer upgrade_stream_fuzzer registration_answers_fuzzer \
    registration_error_fuzzer smb_lines_fuzzer crontab_listing_fuzzer rpm_query_fuzzer yum_output_fuzzer \
    def_config_fuzzer
  mkdir -p build-fuzz/empty-seeds && touch build-fuzz/empty-seeds/empty
  run_fuzzer error_deserialize build-fuzz/fuzz/error_deserialize_fuzzer fuzz/corpus/error_deserialize
  run_fuzzer utf8_roundtrip build-fuzz/fuzz/utf8_roundtrip_fuzzer build-fuzz/empty-seeds
  run_fuzzer xml_load build-fuzz/core/xml/xml_load_fuzz core/xml/fuzz/corpus/xml_load
  run_fuzzer binary_xml build-fuzz/core/xml/binary_xml_fuzz core/xml/fuzz/corpus/binary_xml
  run_fuzzer zip_open build-fuzz/core/file/fuzz/zip_open_fuzzer core/file/fuzz/corpus/zip_open
  # What other programs and servers hand the installer; each seed corpus
  # lies beside its library.
  run_fuzzer upgrade_stream build-fuzz/fuzz/upgrade_stream_fuzzer \
    enterprise/tools/upgrade/client/fuzz/corpus/upgrade_stream
  run_fuzzer registration_answers build-fuzz/fuzz/registration_answers_fuzzer \
    enterprise/tools/register_agent/registration_rest_api/fuzz/corpus/registration_answers
  run_fuzzer registration_error build-fuzz/fuzz/registration_error_fuzzer \
    linux_install/register_helper/fuzz/corpus/registration_error
  run_fuzzer smb_lines build-fuzz/fuzz/smb_lines_fuzzer core/linex/smb_supp/fuzz/corpus/smb_lines
  run_fuzzer crontab_listing build-fuzz/fuzz/crontab_listing_fuzzer schedule/linux/lib/fuzz/corpus/crontab_listing \
    sandbox
  run_fuzzer rpm_query build-fuzz/fuzz/rpm_query_fuzzer linux_install/rpm_query/fuzz/corpus/rpm_query
  run_fuzzer yum_output build-fuzz/fuzz/yum_output_fuzzer linux_install/yum_resolve/fuzz/corpus/yum_output
  run_fuzzer def_config build-fuzz/fuzz/def_config_fuzzer linux_install/distribution/fuzz/corpus/def_config
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The limit only ends an entry that hangs: the whole installs take minutes
# on a busy machine.
status=0
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 1500 || status=$?
tests/sandbox/host_paths.sh check build/host-paths.before || status=1
exit "$status"
