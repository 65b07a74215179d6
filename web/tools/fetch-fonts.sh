#!/usr/bin/env bash
# Fetches the two fonts of the embedded pages from npm and writes them, with their
# licences, into web/splash/fonts/. The packages are unpacked in a temporary folder
# (npm pack, no install), so no node_modules ever lands in the repository.
#
# Needs: npm, tar, and woff2_decompress (Debian package "woff2").
# Re-running it with the pinned versions below reproduces the committed files.
set -euo pipefail

MANROPE_PKG="@fontsource-variable/manrope@5.3.0"
PLEX_PKG="@fontsource/ibm-plex-mono@5.3.2"

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$here/../splash/fonts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cd "$work"
npm pack --silent "$MANROPE_PKG" "$PLEX_PKG" >/dev/null
mkdir manrope plex
tar -xzf fontsource-variable-manrope-*.tgz -C manrope
tar -xzf fontsource-ibm-plex-mono-*.tgz -C plex

mkdir -p "$out"
# Manrope: the variable (weights 200 to 800) upright file of the latin subset, kept as WOFF2.
cp manrope/package/files/manrope-latin-wght-normal.woff2 "$out/Manrope-Variable.woff2"
cp manrope/package/LICENSE "$out/Manrope-OFL.txt"

# IBM Plex Mono Regular: the latin 400 upright WOFF2, unpacked to TrueType.
cp plex/package/files/ibm-plex-mono-latin-400-normal.woff2 IBMPlexMono-Regular.woff2
woff2_decompress IBMPlexMono-Regular.woff2 >/dev/null
cp IBMPlexMono-Regular.ttf "$out/IBMPlexMono-Regular.ttf"
cp plex/package/LICENSE "$out/IBMPlexMono-OFL.txt"

echo "fonts written to $out"
