#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer + UBSan) and runs each for
# a bounded time, several at once. A crash, leak or time-out fails the run; its input is kept
# under build/fuzz/findings/<target>/ and belongs, once mended, in fuzz/regressions/<target>/.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]      default 30
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
build="$root/build/fuzz"

packages=(clang libclang-rt-14-dev llvm)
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
# The libraries every flavour builds with (jsoncpp, curl, ...).
"$root/scripts/setup.sh" packages

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZELTO_SANITIZER=fuzz \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target $(
  cd "$root/fuzz/targets" && ls *.cpp | sed 's/\.cpp$//' | tr '\n' ' ')

shared="$root/../shared"
# Outside files each target starts from, besides its own seeds and past findings.
extra_seeds() {
  case "$1" in
    fuzz_playlist*|fuzz_catchup*) echo "$shared/playlists" ;;
    fuzz_*json*|fuzz_*answer*|fuzz_*_records|fuzz_playback_info)
      echo "$shared/jellyfin-api/samples" ;;
    fuzz_strings_file) echo "$root/pvr.zelto/resources/language" ;;
  esac
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_one() {
  local target="$1"
  local corpus="$build/corpus/$target" findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  local seeds=("$root/fuzz/seeds/$target" "$root/fuzz/regressions/$target")
  local extra
  extra="$(extra_seeds "$target")"
  [ -n "$extra" ] && [ -d "$extra" ] && seeds+=("$extra")
  local existing=()
  for dir in "${seeds[@]}"; do [ -d "$dir" ] && existing+=("$dir"); done
  if "$build/fuzz/$target" "$corpus" "${existing[@]}" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1 \
       >"$build/findings/$target.log" 2>&1; then
    echo "fuzz: $target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
      "$build/findings/$target.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz: $target: FINDING (log: build/findings/$target.log)"
    grep -E 'ERROR|SUMMARY|Test unit written' "$build/findings/$target.log" | head -5
    return 1
  fi
}
export -f run_one extra_seeds
export build root seconds shared

targets=$(cd "$root/fuzz/targets" && ls *.cpp | sed 's/\.cpp$//')
parallel=$(( $(nproc 2>/dev/null || echo 2) / 2 ))
((parallel >= 1)) || parallel=1
status=0
echo "$targets" | xargs -P "$parallel" -I{} bash -c 'run_one {}' || status=1
count=$(echo "$targets" | wc -l)
if ((status)); then
  echo "fuzz: findings in at least one of $count targets"
else
  echo "fuzz: $count targets, $seconds s each, no finding"
fi
exit $status
