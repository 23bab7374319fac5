#!/usr/bin/env bash
# Installs the Debian packages the build needs (only the missing ones), then configures and
# builds one flavour of the tree.
#   scripts/setup.sh [none|asan|tsan]     build directory: build/<flavour>
set -euo pipefail

flavour="${1:-none}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(build-essential cmake pkg-config libjsoncpp-dev libcurl4-openssl-dev libcpp-httplib-dev
          libtinyxml2-dev libgtest-dev libgmock-dev libbenchmark-dev libssl-dev zlib1g-dev
          libbrotli-dev)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

case "$flavour" in
  none) bench=ON ;;
  asan|tsan) bench=OFF ;;
  *) echo "usage: scripts/setup.sh [none|asan|tsan]" >&2; exit 2 ;;
esac

build="$root/build/$flavour"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$root" -B "$build" -DZELTO_SANITIZER="$flavour" -DZELTO_BUILD_BENCH="$bench" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"
