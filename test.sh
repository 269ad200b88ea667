#!/usr/bin/env bash
# Sets up what the tests need on Debian 12 (the play set and the test set; see tools/setup.sh),
# builds everything and runs the whole test suite, then the same suite again on a build with
# AddressSanitizer, UBSan and LeakSanitizer (build-asan/), and the sound tests on a build of their
# own with ThreadSanitizer (build-tsan/: the mix is rendered on the sound card's thread while the
# game calls the library). Options after the command go to every ctest run.
# ZYRN_SANITIZE_SUITE=0 leaves the sanitizer pass out.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/setup.sh" test
# The style the project claims (.clang-format): a file laid out otherwise fails the run here.
"$top/tools/check-format.sh"
# The browser build, for tests/web (headless Chromium against the built site).
"$top/web.sh"
export ZYRN_WEB_SITE="${ZYRN_WEB_BUILD_DIR:-$top/build-web}/site" ZYRN_WEB_REQUIRED=1
(cd "${ZYRN_BUILD_DIR:-$top/build}" && ctest --no-tests=error --output-on-failure -j"$(nproc)" "$@")

[ "${ZYRN_SANITIZE_SUITE:-1}" = 0 ] && exit 0
# The sanitizer pass. Left out of it, on purpose:
# - the fuzz targets: the sanitizer build does not build them (they are sanitized in every build
#   and ran above);
# - the browser's tests (Page*, Firefox*): they test the browser build, which has no sanitizer build;
# - the install test that runs the installed copy under strace: LeakSanitizer cannot run under
#   ptrace (the rest of the install test runs);
# - the live desktop session under Xvfb (DesktopReplay.ALive...): it is driven by xdotool on real
#   time, and the sanitized program, several times slower to start and draw, misses its cues
#   under load (xdotool finds a window SDL then replaces). The replay of the committed desktop
#   session runs. So is the network's pair of desktop copies under Xvfb (NetDesktopTest), for the
#   same reason.
# - the whole match through a bad network (NetProgramTest.EveryFrameEqualThroughABadNetwork) runs
#   after the others, alone: its two sanitized copies keep a handshake of real time (5 s a step)
#   through 100 ms each way and 10 % loss, and among the pass's other tests, on a machine loaded
#   several times over, a step went past it now and then (6 to 9 runs of 18 at a load of about
#   100, before and after the network code's reshaping alike).
# The sanitizer build has no benchmarks. The desktop's tests choose SDL's drivers themselves (the
# dummy ones in-process and for the windowless runs, X11 under Xvfb for the desktop replay), so no
# SDL_VIDEODRIVER is forced here: it would turn the Xvfb session windowless.
"$top/tools/setup.sh" sanitize
cd "${ZYRN_SANITIZE_BUILD_DIR:-$top/build-asan}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# print_suppressions=0: a run whose leaks were all suppressed says nothing (the tests count its lines).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tests/reliability/lsan.supp:print_suppressions=0}
ctest --no-tests=error --output-on-failure -j"$(nproc)" -E '^(Page|Firefox|Profiles/Page|Modes/Page|Refusals/Page)|^InstallTest.InstalledCopyReadsOnlyItsOwnFiles$|^DesktopReplay.ALiveDesktopSessionUnderXvfbReplaysHeadless$|^NetDesktopTest\.|^Viewer.UnderXvfbEveryFrameItLandsOnIsThePlainReplays$|^NetProgramTest\.EveryFrameEqualThroughABadNetwork$' "$@"
ctest --output-on-failure -R '^NetProgramTest\.EveryFrameEqualThroughABadNetwork$' "$@"

# ThreadSanitizer: the sound tests only (test_sound is the one program that build makes; the
# others' placeholders are left out), a data race ending its test at once.
"$top/tools/setup.sh" tsan
cd "${ZYRN_TSAN_BUILD_DIR:-$top/build-tsan}"
no_tests=error
(($#)) && no_tests=ignore  # options of the caller's may keep none of the sound tests
# GCC 12's ThreadSanitizer cannot map its shadow memory under the wider address randomisation of
# newer kernels: the tests run without it where the system lets us turn it off.
fixed=()
setarch "$(uname -m)" -R true 2>/dev/null && fixed=(setarch "$(uname -m)" -R)
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  "${fixed[@]}" ctest --no-tests=$no_tests --output-on-failure -j"$(nproc)" -E '_NOT_BUILT$' "$@"
