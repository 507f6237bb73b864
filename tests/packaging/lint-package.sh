#!/usr/bin/env bash
# Runs Debian's own checks on the package in the folder given: lintian (no error or warning but the
# overridden ones), desktop-file-validate on the desktop entry and appstreamcli on the metadata.
set -euo pipefail
deb="$(ls "$1"/vestibar_*.deb)"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
fail=0
for tool in lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (./run setup installs it)"; exit 1; }
done
findings="$(lintian --no-cfg --fail-on none "$deb" 2>/dev/null | grep -v "^N:" || true)"
if grep -E "^(E|W):" <<<"$findings"; then
  echo "lintian: errors or warnings above"
  fail=1
fi
desktop-file-validate "$root/usr/share/applications/vestibar.desktop" || fail=1
appstreamcli validate --no-net "$root/usr/share/metainfo/invalid.vestibar.client.metainfo.xml" >"$root/appstream" ||
  { cat "$root/appstream"; fail=1; }
exit "$fail"
