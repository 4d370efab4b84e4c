#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON >/dev/null
cmake --build build -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

# The thread primitives once more under ThreadSanitizer: one binary, short.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON >/dev/null
cmake --build build-tsan --target common_thread_tests -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 build-tsan/core/common/common_thread_tests --gtest_brief=1

# libFuzzer runs (about 20 s each) when clang is present.
if command -v clang++ >/dev/null; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DCORVANE_FUZZ=ON >/dev/null
  cmake --build build-fuzz --target error_deserialize_fuzzer utf8_roundtrip_fuzzer -j "$jobs"
  mkdir -p build-fuzz/artifacts build-fuzz/corpus/error_deserialize build-fuzz/corpus/utf8_roundtrip
  cp fuzz/corpus/error_deserialize/* build-fuzz/corpus/error_deserialize/
  for fuzzer in error_deserialize utf8_roundtrip; do
    if ! build-fuzz/fuzz/${fuzzer}_fuzzer -max_total_time=20 -artifact_prefix=build-fuzz/artifacts/ \
        build-fuzz/corpus/$fuzzer >build-fuzz/$fuzzer.log 2>&1; then
      tail -n 40 build-fuzz/$fuzzer.log
      exit 1
    fi
    echo "fuzz $fuzzer: passed"
  done
  # The XML text loader and the binary XML reader.
  cmake --build build-fuzz --target xml_load_fuzz binary_xml_fuzz -j "$jobs"
  for fuzzer in xml_load binary_xml; do
    mkdir -p build-fuzz/corpus/$fuzzer
    cp core/xml/fuzz/corpus/$fuzzer/* build-fuzz/corpus/$fuzzer/
    if ! build-fuzz/core/xml/${fuzzer}_fuzz -max_total_time=20 -artifact_prefix=build-fuzz/artifacts/ \
        build-fuzz/corpus/$fuzzer >build-fuzz/$fuzzer.log 2>&1; then
      tail -n 40 build-fuzz/$fuzzer.log
      exit 1
    fi
    echo "fuzz $fuzzer: passed"
  done
fi
