#!/usr/bin/env bash
# Builds what the demo needs (the add-on with its resources, pvrhost and the simulated Jellyfin
# server; no tests, benchmarks or fixtures) and runs it: a simulated server, a Quick Connect
# log-in and the line-up as Kodi would see it. It builds in build/none with the same
# configuration as scripts/setup.sh none, so scripts/test.sh later reuses what it built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" none pvr.zelto pvrhost fake-jellyfin
exec "$root/build/none/host/pvrhost" demo "$@"
