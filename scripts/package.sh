#!/usr/bin/env bash
# Builds the installable add-on zip, pvr.zelto-<version>.zip, with the layout Kodi's "Install
# from zip file" expects: one folder pvr.zelto/ holding addon.xml, the library, resources/,
# icon.png, changelog.txt and LICENSE.txt.
#   scripts/package.sh [release|none|asan|tsan] [--out DIR]   builds build/<flavour> first
#                                                              (setup.sh; release by default:
#                                                              the test builds' clock can be
#                                                              scaled, the shipped one cannot)
#   scripts/package.sh --addon-dir DIR [--out DIR]      packs an add-on folder that is built already
# Prints the path of the zip. The default output folder is build/packages.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour=release
addon_dir=""
out_dir="$root/build/packages"

usage() {
  echo "usage: scripts/package.sh [release|none|asan|tsan] [--addon-dir DIR] [--out DIR]" >&2
  exit 2
}

while (($#)); do
  case "$1" in
    release|none|asan|tsan) flavour="$1" ;;
    --addon-dir) shift; (($#)) || usage; addon_dir="$1" ;;
    --out) shift; (($#)) || usage; out_dir="$1" ;;
    -h|--help) usage ;;
    *) echo "package.sh: unknown argument '$1'" >&2; usage ;;
  esac
  shift
done

if [ -z "$addon_dir" ]; then
  "$root/scripts/setup.sh" "$flavour" >&2
  addon_dir="$root/build/$flavour/addons/pvr.zelto"
fi

manifest="$addon_dir/addon.xml"
for required in "$manifest" "$addon_dir/pvr.zelto.so" "$addon_dir/resources/settings.xml" \
                "$addon_dir/changelog.txt" "$addon_dir/LICENSE.txt"; do
  if [ ! -f "$required" ]; then
    echo "package.sh: $required is missing; build the add-on first" >&2
    exit 1
  fi
done

# The add-on's own version attribute stands on a line of its own in addon.xml.
version="$(sed -n 's/^[[:space:]]*version="\([0-9][0-9.]*\)"[[:space:]]*$/\1/p' "$manifest" | head -n 1)"
if [ -z "$version" ]; then
  echo "package.sh: no version found in $manifest" >&2
  exit 1
fi

mkdir -p "$out_dir"
out_dir="$(cd "$out_dir" && pwd)"
zip_file="$out_dir/pvr.zelto-$version.zip"
staging="$(mktemp -d "${TMPDIR:-/tmp}/zelto-package-XXXXXX")"
trap 'rm -rf "$staging"' EXIT

mkdir "$staging/pvr.zelto"
cp -R "$addon_dir/." "$staging/pvr.zelto/"
rm -f "$zip_file"
(cd "$staging" && cmake -E tar cf "$zip_file" --format=zip pvr.zelto)
echo "$zip_file"
