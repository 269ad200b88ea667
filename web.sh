#!/usr/bin/env bash
# Builds ZYRN for the browser into build-web/site/ (the page, zyrn.js, zyrn.wasm and zyrn.data with
# the device's files), setting up only what is missing (through sudo when not root).
#   ./web.sh                 build
#   ./web.sh --serve [PORT]  build, then serve build-web/site on 127.0.0.1 (default port 8080;
#                            PORT in decimal, 1 to 65535)
# ZYRN_WEB_BUILD_DIR (default build-web) and ZYRN_BUILD_DIR (the native build that makes the
# device's pictures and sounds, default build) move the two builds. One line per stage on
# standard error; the logs are in build-web/. Exit status: 0 built, 1 a stage failed, 2 a bad
# argument.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
web="${ZYRN_WEB_BUILD_DIR:-$top/build-web}"
native="${ZYRN_BUILD_DIR:-$top/build}"

serve=0
port=8080
while (($#)); do
  case "$1" in
    --serve)
      serve=1
      # A port is written in decimal without leading zeros (no 08080, read as octal or refused
      # elsewhere), and no longer than 65535 allows (no number that wraps).
      if (($# > 1)) && [[ $2 != -* ]]; then
        if [[ ! $2 =~ ^[1-9][0-9]{0,4}$ ]] || (($2 > 65535)); then
          echo "web.sh: --serve: bad port '$2' (a decimal number, 1 to 65535)" >&2
          exit 2
        fi
        port=$2
        shift
      fi
      ;;
    -h|--help)
      sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "web.sh: unknown argument '$1' (try --help)" >&2
      exit 2
      ;;
  esac
  shift
done

log() { echo "web.sh: $*" >&2; }
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

mkdir -p "$web"

# 1. Debian's emscripten (its node needs Debian's node-acorn) and dpkg-source.
packages=(emscripten dpkg-dev python3 debian-archive-keyring)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  # Another apt or dpkg at work (an unattended upgrade) is waited for, up to 5 minutes, as by
  # tools/setup.sh.
  apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
  { "${apt[@]}" update && "${apt[@]}" install -y --no-install-recommends "${missing[@]}"; } \
    > "$web/packages.log" 2>&1 < /dev/null ||
    { log "installing failed; full log: $web/packages.log"; tail -n 25 "$web/packages.log" >&2; exit 1; }
fi
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# 2. The device's pictures, samples and music, made by the native build's generator: the page
#    plays the very files the desktop does.
log "making the device's pictures, samples and music (the native build in $native)"
ZYRN_BUILD_DIR="$native" "$top/tools/setup.sh" play --target zyrn_assets > "$web/assets.log" 2>&1 ||
  { cat "$web/assets.log"; exit 1; }

# 3. libxmp for WebAssembly, from Debian's source package, fetched with an apt configuration of the
#    build's own (the system's sources are left as they are). It fetches from the archives the
#    system installs from, taken from the system's own apt sources as source archives
#    (tools/setup/deb_src.py), so a mirror or a proxy of the system's is used here too.
xmp="$web/deps/xmp"
if [ ! -f "$xmp/lib/libxmp.a" ]; then
  deps="$web/deps"
  apt_dir="$deps/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$deps/src"
  # ZYRN_APT_ETC stands in for /etc/apt in web.sh's own tests.
  rm -rf "$apt_dir/parts"
  python3 "$top/tools/setup/deb_src.py" "${ZYRN_APT_ETC:-/etc/apt}" "$apt_dir/parts" || exit 1
  : > "$apt_dir/empty.list"
  apt_opts=(-qq -o "Dir::Etc::SourceList=$apt_dir/empty.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
            -o "Debug::NoLocking=1")
  log "fetching libxmp's Debian source"
  apt-get "${apt_opts[@]}" update 2>&1 | grep -v -e '^W: Download is performed unsandboxed' >&2 || true
  rm -rf "$deps/src" && mkdir -p "$deps/src"
  (cd "$deps/src" && apt-get "${apt_opts[@]}" source --download-only libxmp 2>&1 |
     grep -v -e '^W: Download is performed unsandboxed' >&2 || true)
  dsc=$(ls "$deps/src"/libxmp_*.dsc 2>/dev/null | head -1)
  [ -n "$dsc" ] || { log "could not fetch libxmp's source"; exit 1; }
  # apt checked the files against the archive's signed index; dpkg-source's own look for the
  # maintainer's key (not in this machine's keyring) only says so.
  (cd "$deps/src" && dpkg-source -x "$dsc" libxmp > unpack.log 2>&1) || { cat "$deps/src/unpack.log"; exit 1; }
  log "building libxmp for WebAssembly"
  (cd "$deps/src/libxmp" &&
     CFLAGS=-O2 emconfigure ./configure --host=wasm32-unknown-emscripten --disable-shared \
       --enable-static --disable-depackers --disable-prowizard > ../configure.log 2>&1 &&
     emmake make -j"$(nproc)" > ../make.log 2>&1) ||
    { tail -20 "$deps/src/configure.log" "$deps/src/make.log" 2>/dev/null; exit 1; }
  mkdir -p "$xmp/lib" "$xmp/include"
  cp "$deps/src/libxmp/lib/libxmp.a" "$xmp/lib/"
  cp "$deps/src/libxmp/include/xmp.h" "$xmp/include/"
fi

# 4. The game, the platform and the browser host, linked to zyrn.js + zyrn.wasm; the page beside.
log "building the game for WebAssembly (log: $web/build.log)"
start=$SECONDS
emcmake cmake -S "$top" -B "$web" -DCMAKE_BUILD_TYPE=Release -DZYRN_WEB_XMP="$xmp" \
  -DZYRN_WEB_DEVICE="$native/device" > "$web/configure.log" 2>&1 ||
  { cat "$web/configure.log"; exit 1; }
cmake --build "$web" -j"$(nproc)" > "$web/build.log" 2>&1 || { tail -40 "$web/build.log"; exit 1; }
log "built $web/site in $((SECONDS - start)) s"

if ((serve)); then
  # zyrn-relay (the native build's) serves the site and the online rooms on the one port.
  relay_missing=()
  for p in libwebsockets-dev libev-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      relay_missing+=("$p")
  done
  if ((${#relay_missing[@]})); then
    log "installing ${relay_missing[*]}"
    apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
    "${apt[@]}" install -y --no-install-recommends "${relay_missing[@]}" \
      > "$web/relay-packages.log" 2>&1 < /dev/null ||
      { log "installing failed; full log: $web/relay-packages.log"; tail -n 25 "$web/relay-packages.log" >&2; exit 1; }
    cmake "$native" > /dev/null 2>&1 || true
  fi
  ZYRN_BUILD_DIR="$native" "$top/tools/setup.sh" play --target zyrn-relay > "$web/relay.log" 2>&1 ||
    { cat "$web/relay.log"; exit 1; }
  # The relay's first line is the page's address, once it listens; a port it cannot listen on is
  # its one line on standard error instead, and status 2.
  exec "$native/relay/zyrn-relay" --listen "127.0.0.1:$port" --site "$web/site"
fi
