#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests in a plain build and again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the integration tests, which start the
# real program under a virtual display on a private session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prepara.sh prove
lavori=$(nproc)

# Tests and benchmarks are off by default, and so are warnings as errors: here all are on.
cmake -G Ninja -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLIX_BUILD_GTK=ON \
  -DPARLIX_BUILD_TESTS=ON -DPARLIX_BUILD_BENCH=ON -DPARLIX_WERROR=ON >/dev/null
cmake --build build -j "$lavori"

cmake -G Ninja -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPARLIX_SANITIZE=ON \
  -DPARLIX_BUILD_GTK=OFF -DPARLIX_BUILD_TESTS=ON -DPARLIX_BUILD_BENCH=OFF -DPARLIX_WERROR=ON \
  >/dev/null
cmake --build build-asan -j "$lavori"

# The fuzz targets are built with clang and run briefly, so that they keep building and running.
CC=clang-19 CXX=clang++-19 cmake -G Ninja -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPARLIX_BUILD_FUZZ=ON -DPARLIX_BUILD_GTK=OFF -DPARLIX_BUILD_TESTS=OFF -DPARLIX_WERROR=ON \
  >/dev/null
bersagli=$(ninja -C build-fuzz -t targets all | sed -n 's/^\(fuzz_[a-z0-9_]*\): phony$/\1/p' | sort -u)
cmake --build build-fuzz -j "$lavori" --target $bersagli

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== unit tests (plain build)"
ctest --test-dir build -L unit --output-on-failure -j "$lavori"
echo "== unit tests (ASan + UBSan)"
ctest --test-dir build-asan -L unit --output-on-failure -j "$lavori"
echo "== fuzz targets (short runs)"
for bersaglio in $bersagli; do
  programma=$(find build-fuzz -type f -name "$bersaglio" -perm -u+x | head -n 1)
  esito=$("$programma" -runs=20000 2>&1) || { echo "$esito" | tail -n 60; exit 1; }
  echo "$bersaglio: $(echo "$esito" | grep -E '^Done')"
done
echo "== integration tests"
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir build -L integration --output-on-failure
