#!/usr/bin/env bash
# Builds and runs the whole test suite three times: a normal build, then under
# AddressSanitizer + UndefinedBehaviorSanitizer, then under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"

status=0
for flavour in none asan tsan; do
  echo "=== $flavour build ==="
  "$root/scripts/setup.sh" "$flavour"
  echo "=== $flavour tests ==="
  if ! ctest --test-dir "$root/build/$flavour" --output-on-failure -j "$jobs"; then
    status=1
  fi
done
exit $status
