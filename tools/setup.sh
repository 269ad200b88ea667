#!/usr/bin/env bash
# Makes ZYRN ready on Debian 12: `setup.sh play` (./play.sh) installs the missing packages of
# tools/setup/play-packages.txt and builds the game; `setup.sh test` (./test.sh) also installs
# tools/setup/test-packages.txt and builds everything, tests included; `setup.sh sanitize`
# (./test.sh, after the normal suite) does the same as test into a build of its own with
# AddressSanitizer, UBSan and LeakSanitizer; `setup.sh tsan` builds the sound tests alone with
# ThreadSanitizer (build-tsan/). Safe to run again.
# One line per stage on standard error; the full logs are in <build>/setup/. ZYRN_BUILD_DIR
# chooses the build folder (default: build/ beside this script's folder); the sanitizer build's
# is ZYRN_SANITIZE_BUILD_DIR (default: build-asan/ beside it), the ThreadSanitizer build's
# ZYRN_TSAN_BUILD_DIR (default: build-tsan/).
# Exit status: 0 ready, 1 a stage failed (its log named), 2 needs doing by hand (printed).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lists=$top/tools/setup

# `setup.sh SET [BUILD OPTION]...`: options for `cmake --build` replace the set's default target
# (play: the game; test: everything). The older form without a set, `setup.sh [BUILD OPTION]...`,
# sets up for the tests.
case ${1:-} in
  play | test | sanitize | tsan) set_name=$1; shift ;;
  "" | -*) set_name=test ;;
  *) echo "usage: tools/setup.sh play|test|sanitize|tsan [cmake --build option]..." >&2; exit 2 ;;
esac
build_options=("$@")
case $set_name in
  play) list_files=("$lists/play-packages.txt") ;;
  test | sanitize | tsan) list_files=("$lists/play-packages.txt" "$lists/test-packages.txt") ;;
esac

build=${ZYRN_BUILD_DIR:-$top/build}
sanitize_option=()
if [ "$set_name" = sanitize ]; then
  build=${ZYRN_SANITIZE_BUILD_DIR:-$top/build-asan}
  # At -O1 with line tables only: the sanitizers' usual level, and a third of the -O3 -g build's
  # compile time (the whole pass must fit in CI's budget on 2 cores).
  sanitize_option=(-DZYRN_SANITIZE=ON "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
                   "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
elif [ "$set_name" = tsan ]; then
  build=${ZYRN_TSAN_BUILD_DIR:-$top/build-tsan}
  sanitize_option=(-DZYRN_TSAN=ON "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
                   "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
fi
logs=$build/setup
say() { printf 'setup: %s\n' "$*" >&2; }

# Names the failed stage's log and shows its end.
fail() {
  say "$1 failed; full log: $2"
  tail -n 25 "$2" | sed 's/^/  | /' >&2
  exit 1
}

packages=()
set -f  # package names are words, never patterns
for f in "${list_files[@]}"; do
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    for word in $line; do packages+=("$word"); done
  done <"$f"
done
set +f

# How to do it all by hand, for systems this script cannot install on.
by_hand() {
  local tests=OFF target=(--target zyrn) after="then start $(printf %q "$build")/host/zyrn"
  if [ "$set_name" != play ]; then
    tests=ON target=() after="then run ctest in $(printf %q "$build")"
  fi
  {
    echo "Install these packages (Debian names; take your system's equivalents):"
    echo "  ${packages[*]}"
    echo "then build by hand:"
    echo "  cmake -S $(printf %q "$top") -B $(printf %q "$build") -DZYRN_BUILD_TESTS=$tests$(
      ((${#sanitize_option[@]})) && printf ' %q' "${sanitize_option[@]}")"
    echo "  cmake --build $(printf %q "$build") ${target[*]}${target:+ }-j$(nproc)"
    echo "$after."
  } >&2
}

# Packages. A stamp newer than dpkg's database, written for this very list, means nothing was
# installed or removed since every package was found: no package manager call then.
# ZYRN_SETUP_DPKG_STATUS stands in for dpkg's database in the set-up's own tests.
stamp=$logs/packages-$set_name.ok
stamped=
if [ -f "$stamp" ] && [ "$stamp" -nt "${ZYRN_SETUP_DPKG_STATUS:-/var/lib/dpkg/status}" ]; then
  IFS= read -r stamped <"$stamp" || true
fi
if [ "$stamped" != "${packages[*]}" ]; then
  if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
    say "apt-get not found: this set-up installs packages on Debian 12 and its derivatives only."
    by_hand
    exit 2
  fi
  say "checking ${#packages[@]} packages"
  declare -A installed=()
  while read -r name status; do
    [ "${status:1:1}" = i ] && installed[$name]=1
  done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
  missing=()
  for p in "${packages[@]}"; do [ -n "${installed[$p]:-}" ] || missing+=("$p"); done
  mkdir -p "$logs"
  if ((${#missing[@]})); then
    plural=s
    ((${#missing[@]} == 1)) && plural=
    say "installing ${#missing[@]} missing package$plural: ${missing[*]}"
    if ((EUID == 0)); then
      sudo=()
    elif command -v sudo >/dev/null; then
      sudo=(sudo)
    else
      say "installing needs root and sudo is not installed; as root, run"
      echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
      say "then run this again."
      exit 2
    fi
    apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
    { "${apt[@]}" update && "${apt[@]}" install -y --no-install-recommends "${missing[@]}"; } \
      >"$logs/packages.log" 2>&1 </dev/null || fail "installing packages" "$logs/packages.log"
  fi
  printf '%s\n' "${packages[*]}" >"$stamp"
fi

# Configuring, only when the build folder has never been generated, or when the tests are wanted
# and it was configured without them. Playing leaves the tests option as it finds it (a build
# folder ./test.sh made stays one), and builds the game's target only; later changes to the
# CMake files are picked up by the build itself.
tests_option=
if [ ! -f "$build/Makefile" ] && [ ! -f "$build/build.ninja" ]; then
  [ "$set_name" = play ] && tests_option=OFF || tests_option=ON
elif [ "$set_name" != play ]; then
  tests_option=ON
  while IFS= read -r line; do
    case $line in
      ZYRN_BUILD_TESTS:*=*)
        case ${line#*=} in ON | on | On | 1 | TRUE | true | True | YES | yes | Y | y) tests_option= ;; esac
        break ;;
    esac
  done <"$build/CMakeCache.txt"
fi
if [ -n "$tests_option" ]; then
  mkdir -p "$logs"
  say "configuring $build (tests ${tests_option,,}${sanitize_option:+, sanitizers on})"
  # The tests' build treats warnings as errors (ZYRN_WERROR), so CI's fails on a new one; the
  # sanitizer builds do not (GCC's -O1 there warns of things in the standard library's headers).
  werror_option=()
  [ "$set_name" = test ] && [ "$tests_option" = ON ] && werror_option=(-DZYRN_WERROR=ON)
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYRN_BUILD_TESTS="$tests_option" \
    "${sanitize_option[@]}" "${werror_option[@]}" \
    >"$logs/configure.log" 2>&1 </dev/null || fail "configuring" "$logs/configure.log"
fi

# Building: the build's own progress lines, on one updating line when standard error is a
# terminal, as plain lines otherwise; everything it prints goes to the log. As plain lines, the
# stage line and the "Built target" lines wait for the first line of real work: a build with
# nothing to do prints one line, "setup: building: up to date".
target=("${build_options[@]}")
[ "$set_name" = play ] && ((${#target[@]} == 0)) && target=(--target zyrn)
[ "$set_name" = tsan ] && ((${#target[@]} == 0)) && target=(--target test_sound)
mkdir -p "$logs"
log=$logs/build.log
if [ -t 2 ]; then
  cols=$(stty size <&2 2>/dev/null) || cols=
  cols=${cols#* }
  [[ $cols =~ ^[0-9]+$ ]] && ((cols > 20)) || cols=80
  printf 'setup: building' >&2
else
  cols=
fi
start=$SECONDS
worked=
set +e
cmake --build "$build" "${target[@]}" -j"$(nproc)" </dev/null 2>&1 | {
  waiting=()  # plain lines: what is held back until the first line of work
  [ -n "$cols" ] || waiting=("setup: building")
  while IFS= read -r line; do
    printf '%s\n' "$line" >&3
    case $line in
      \[*%\]* | \[*/*\]*) ;;  # make's "[ 42%] ..." and ninja's "[12/80] ..."
      *) continue ;;
    esac
    case $line in *"Built target"*) ;; *) worked=1 ;; esac
    if [ -n "$cols" ]; then
      line="setup: building $line"
      printf '\r\033[K%s' "${line:0:cols-1}" >&2
    elif [ -z "$worked" ]; then
      waiting+=("$line")
    else
      ((${#waiting[@]})) && printf '%s\n' "${waiting[@]}" >&2
      waiting=()
      printf '%s\n' "$line" >&2
    fi
  done
  [ -n "$worked" ]
} 3>"$log"
statuses=("${PIPESTATUS[@]}")
set -e
if [ -n "$cols" ]; then
  if ((statuses[0] != 0)); then
    printf '\r\033[Ksetup: building\n' >&2
  elif ((statuses[1] == 0)); then
    printf '\r\033[Ksetup: building: done in %d s\n' $((SECONDS - start)) >&2
  else
    printf '\r\033[Ksetup: building: up to date\n' >&2
  fi
elif ((statuses[0] == 0 && statuses[1] != 0)); then
  say "building: up to date"
fi
((statuses[0] == 0)) || fail "building" "$log"
