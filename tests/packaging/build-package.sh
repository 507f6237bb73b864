#!/usr/bin/env bash
# Builds the Debian package of the build folder given into the folder given, for the packaging tests.
set -euo pipefail
build="$1"
out="$2"
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/vestibar_*.deb
