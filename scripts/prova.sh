#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests in a plain build and again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the integration tests, which start the
# real program under a virtual display on a private session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prepara.sh
lavori=$(nproc)

cmake -G Ninja -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLIX_BUILD_GTK=ON >/dev/null
cmake --build build -j "$lavori"

cmake -G Ninja -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPARLIX_SANITIZE=ON \
  -DPARLIX_BUILD_GTK=OFF -DPARLIX_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$lavori"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== unit tests (plain build)"
ctest --test-dir build -L unit --output-on-failure -j "$lavori"
echo "== unit tests (ASan + UBSan)"
ctest --test-dir build-asan -L unit --output-on-failure -j "$lavori"
echo "== integration tests"
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir build -L integration --output-on-failure
