#!/usr/bin/env bash
# Builds and runs the whole test suite three times: a normal build, then under
# AddressSanitizer + UndefinedBehaviorSanitizer, then under ThreadSanitizer, each followed by a
# scan of what it showed for secrets; then every fuzz target runs for a bounded time; then the
# add-on is
# built against the installed Kodi development kit and run in a real Kodi (Debian's Kodi 20,
# headless under Xvfb) against the simulated server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
# Most tests spend their time waiting on the simulated server's pacing, not computing: a small
# machine runs up to three per core (at most 6 at once; a larger machine one per core).
test_jobs=$((jobs * 3 < 6 ? jobs * 3 : 6))
test_jobs=$((test_jobs > jobs ? test_jobs : jobs))
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"

status=0
for flavour in none asan tsan; do
  echo "=== $flavour build ==="
  "$root/scripts/setup.sh" "$flavour"
  echo "=== $flavour tests ==="
  # Everything the host shows and every secret the simulated server knows is recorded here;
  # the scan after the run fails it on any secret found in what was shown.
  audit="$root/build/$flavour/secrets-audit"
  rm -rf "$audit" && mkdir -p "$audit"
  if ! ZELTO_SECRETS_AUDIT_DIR="$audit" \
       ctest --test-dir "$root/build/$flavour" --output-on-failure -j "$test_jobs"; then
    status=1
  fi
  # The figures of the long tests, read from what ctest kept of every test's output.
  log="$root/build/$flavour/Testing/Temporary/LastTest.log"
  if [ -f "$log" ]; then
    awk -v flavour="$flavour" '
      /^fault matrix: [0-9]+ cells,/ { rows++; cells += $3; passed += $5; failed += $7; na += $9 }
      /^fault matrix: FAILED / { print flavour ": " $0 }
      /^soak: / { print flavour ": " $0 }
      END { printf "%s: fault matrix: %d exchanges, %d cells, %d passed, %d failed, %d not applicable\n",
                   flavour, rows, cells, passed, failed, na }' "$log"
  fi
  echo "=== $flavour secrets scan ==="
  if ! python3 "$root/tests/audit/scan_secrets.py" "$audit"; then
    status=1
  fi
done
echo "=== fuzzing ==="
# Every fuzz target for a bounded time (several at once); a finding fails the run.
if ! "$root/scripts/fuzz.sh" "${ZELTO_FUZZ_SECONDS:-20}"; then
  status=1
fi
echo "=== kodi build ==="
# 77 from either step: Kodi cannot be installed here, reported as a skip, not a pass.
kodi_status=0
"$root/scripts/setup.sh" kodi || kodi_status=$?
if [ "$kodi_status" -eq 0 ]; then
  echo "=== kodi test ==="
  python3 "$root/tests/kodi/kodi_e2e.py" --build "$root/build/none" \
          --kodi-build "$root/build/kodi" || kodi_status=$?
fi
if [ "$kodi_status" -eq 77 ]; then
  echo "kodi: SKIPPED (Kodi cannot be installed on this machine)"
elif [ "$kodi_status" -ne 0 ]; then
  status=1
fi
exit $status
