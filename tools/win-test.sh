#!/usr/bin/env bash
# The Windows suites under Wine, on the program that ships wherever this machine runs it (make test-windows):
#   tools/win-test.sh RUN_ID        JOBS, TIMING_JOBS and BUILD_TYPE from the environment
#   tools/win-test.sh --check       only the check: status 0 when the 32-bit program runs here, else 1 and why
# One quick check first: the 32-bit program of make windows (build-win32/kivgame.exe) runs a mod that ends. Where
# it does, the suites are built with the i686 toolchain into build-win32-tests/; where it does not (no wine32, a
# kernel without 32-bit support), with the x86_64 one into build-win64/, after one line that says why. The tests
# then run with private Wine prefixes (tools/wine-run.sh --session), KIV_TEST_RUN=RUN_ID in their environment
# for the leftover check that follows (tools/leftovers.py). The build that ran is written to build-win-suite.txt.
set -euo pipefail

run_id="${1:?run id}"
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"
timing_jobs="${TIMING_JOBS:-$(((jobs + 1) / 2))}"

# Empty when the 32-bit program runs here, else why not.
why_not_32() {
    local out rc=0
    if [ ! -x /usr/lib/wine/wine ]; then
        echo "no 32-bit Wine loader (/usr/lib/wine/wine of wine32:i386)"
        return
    fi
    out="$(timeout 120 bash "$root/tools/wine-run.sh" "$root/build-win32/kivgame.exe" -headless \
        -mod "$root/tests/mods/params.lua" 2>&1)" || rc=$?
    if [ "$rc" -ne 0 ] || ! grep -q '^\$ platform=Win32' <<<"$out"; then
        echo "build-win32/kivgame.exe -headless did not run its mod under Wine (status $rc: $(tail -n 1 <<<"$out" | tr -d '\r'))"
    fi
}

if [ "$run_id" = --check ]; then
    why="$(why_not_32)"
    [ -z "$why" ] || { echo "$why"; exit 1; }
    exit 0
fi

t0=$SECONDS
why="$(why_not_32)"
if [ -z "$why" ]; then
    triplet=i686-w64-mingw32 toolchain=mingw-i686 build="$root/build-win32-tests"
    dist="$root/build-win32/KivGame-win32.zip"
    suite="i686 build (build-win32-tests/, the program that ships)"
    echo "Windows suites: this machine runs the 32-bit program ($((SECONDS - t0)) s to tell)"
else
    triplet=x86_64-w64-mingw32 toolchain=mingw-x86_64 build="$root/build-win64"
    dist=""
    suite="x86_64 build (build-win64/, the fallback)"
    echo "Windows suites on the x86_64 build: this machine does not run the 32-bit program: $why"
fi
echo "$suite" >"$root/build-win-suite.txt"

bash "$root/tools/win-deps.sh" "$triplet" tests
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.cmake" \
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DKIV_TESTS=ON -DKIV_HOST_BUILD="$root/build-host" \
    -DKIV_DIST_ZIP="$dist" >/dev/null
cmake --build "$build" -j"$jobs"

cd "$build"
rc=0
KIV_TEST_RUN="$run_id" bash "$root/tools/wine-run.sh" --session \
    bash -c "ctest --output-on-failure --timeout 300 -j$jobs -LE timing &&
        ctest --output-on-failure --timeout 300 -j$timing_jobs -L timing --repeat until-pass:2" || rc=$?
echo "Windows suites ran on the $suite: $([ "$rc" -eq 0 ] && echo passed || echo FAILED)"
exit "$rc"
