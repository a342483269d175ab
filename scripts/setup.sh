#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need.
# Idempotent: asks apt only for what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libmozjs-102-dev libnspr4-dev libjpeg62-turbo-dev libexif-dev libedit-dev
  googletest libgtest-dev
  libjpeg-turbo-progs exif libimage-exiftool-perl
  python3 python3-pil python3-opencv python3-numpy
  libvips-tools
  iperf3 valgrind
  curl chromium wrk nginx-light netcat-openbsd fonts-dejavu-core
  clang libclang-rt-14-dev clang-format clang-tidy black
  coreutils findutils tzdata rsync
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# node may come from another source than Debian (with npm bundled); take
# Debian's only when there is none.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# npm packages of the benchmarks' peers. Only benchmarks use them, so a
# registry that cannot be reached leaves a warning, not a failed set-up.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$here/bench/package.json" ]; then
  want=$(sha256sum "$here/bench/package.json" | cut -d' ' -f1)
  have=$(cat "$here/bench/node_modules/.kiv-installed" 2>/dev/null || true)
fi
if [ -f "$here/bench/package.json" ] && [ "$want" != "$have" ]; then
  if (cd "$here/bench" && npm install --no-audit --no-fund --loglevel=error >&2); then
    echo "$want" > "$here/bench/node_modules/.kiv-installed"
  else
    echo "setup: warning: npm install in bench/ failed; node peers will be skipped" >&2
  fi
fi
