#!/usr/bin/env bash
# Builds the add-on against Debian's Kodi (installing Kodi and its development kit if they
# are missing) and installs it into a Kodi home for the current user.
#   scripts/install-kodi.sh [KODI_HOME]      default: ~/.kodi
# Then start Kodi, enable "Zelto PVR" under Add-ons > My add-ons > PVR clients, open its
# settings, enter the server address and log in.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kodi_home="${1:-$HOME/.kodi}"

"$root/scripts/setup.sh" kodi
target="$kodi_home/addons/pvr.zelto"
mkdir -p "$kodi_home/addons"
rm -rf "$target.new"
cp -r "$root/build/kodi/addons/pvr.zelto" "$target.new"
# Replace the installed copy in one step; Kodi should not be running meanwhile.
rm -rf "$target"
mv "$target.new" "$target"
echo "Installed pvr.zelto $(sed -n 's/^  version="\([0-9.]*\)".*/\1/p' "$target/addon.xml") into $target"
echo "Start Kodi, enable Zelto PVR under Add-ons > My add-ons > PVR clients, then log in from its settings."
