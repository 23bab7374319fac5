#!/usr/bin/env bash
# Installs the Debian packages the build needs (only the missing ones), then configures and
# builds one flavour of the tree.
#   scripts/setup.sh [none|asan|tsan|kodi|release|packages] [TARGET...]
# builds into build/<flavour>; with TARGETs only those (and what they need), in the same build
# folder and with the same configuration, so a later full build reuses them.
# "release" builds only the add-on as it ships: no tests, and a clock that tests cannot scale.
# "kodi" builds only the add-on, against Debian's installed Kodi development kit
# (kodi-addons-dev), for running it in a real Kodi; Kodi itself, Xvfb, ffmpeg and the
# input-stream add-ons come along for its end-to-end test.
set -euo pipefail

flavour="${1:-none}"
shift || true
targets=("$@")
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(build-essential cmake pkg-config libjsoncpp-dev libcurl4-openssl-dev libcpp-httplib-dev
          libtinyxml2-dev libgtest-dev libgmock-dev libbenchmark-dev libssl-dev zlib1g-dev
          libbrotli-dev python3)
if [ "$flavour" = kodi ]; then
  # The Kodi test plays real media: ffmpeg makes it, the two input-stream add-ons play it, and
  # ALSA's null device takes the sound.
  packages+=(kodi kodi-addons-dev xvfb xauth libgl1-mesa-dri python3 ffmpeg
             kodi-inputstream-ffmpegdirect kodi-inputstream-adaptive libasound2)
fi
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
  if ! { "${sudo_cmd[@]}" apt-get update -qq &&
         "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }; then
    echo "Could not install: ${missing[*]}" >&2
    # 77: the Kodi flavour cannot be had on this machine; its callers report a skip.
    [ "$flavour" = kodi ] && exit 77
    exit 1
  fi
fi

case "$flavour" in
  packages) exit 0 ;;  # only the packages, for scripts that build on their own
  none) bench=ON ;;
  asan|tsan|kodi|release) bench=OFF ;;
  *) echo "usage: scripts/setup.sh [none|asan|tsan|kodi|release] [TARGET...]" >&2; exit 2 ;;
esac

build="$root/build/$flavour"
jobs="$(nproc 2>/dev/null || echo 2)"
if [ "$flavour" = kodi ]; then
  cmake -S "$root" -B "$build" -DZELTO_KODI_KIT=/usr/include -DZELTO_BUILD_TESTS=OFF \
        -DZELTO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
elif [ "$flavour" = release ]; then
  cmake -S "$root" -B "$build" -DZELTO_SANITIZER=none -DZELTO_BUILD_TESTS=OFF \
        -DZELTO_BUILD_BENCH=OFF -DZELTO_TEST_CLOCK=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  exec cmake --build "$build" -j "$jobs" --target pvr.zelto
else
  cmake -S "$root" -B "$build" -DZELTO_SANITIZER="$flavour" -DZELTO_BUILD_BENCH="$bench" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if ((${#targets[@]})); then
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$build" -j "$jobs"
fi
