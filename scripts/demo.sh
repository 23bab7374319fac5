#!/usr/bin/env bash
# Builds everything and runs the demo: a simulated Jellyfin server, a Quick Connect log-in and
# the line-up as Kodi would see it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" none
exec "$root/build/none/host/pvrhost" demo "$@"
