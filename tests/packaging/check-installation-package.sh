#!/usr/bin/env bash
# Packs an operator's own installation folder in place of the demo (as `./run package --installation DIR`
# does) and checks that the package holds that installation: its settings as the configuration files, its
# data and sub-lobby programs (stripped) in the image, and the build's own programs, never the folder's.
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# A name with characters that mean something in a pattern.
installation="$scratch/operator+install.d"
cp -r "$build/demo-install" "$installation"
printf '; the operator'"'"'s own settings\n' >>"$installation/system.ini"
echo "the operator's own file" >"$installation/res/operator.txt"
echo "not the client" >"$installation/start"
mkdir -p "$installation/kqDebugTraceLog" && echo "a run's log" >"$installation/kqDebugTraceLog/log.ini"
(cd "$build" && VESTIBAR_INSTALLATION="$installation" cpack -G DEB -B "$scratch/out" >/dev/null)
deb="$(ls "$scratch"/out/vestibar_*.deb)"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
fail=0
problem() {
  echo "$*"
  fail=1
}
cmp -s "$installation/system.ini" "$root/etc/opt/vestibar/system.ini" || problem "the settings are not the operator's"
cmp -s "$installation/res/operator.txt" "$root/opt/vestibar/res/operator.txt" || problem "the operator's file is missing"
cmp -s "$installation/res/xml/set.xml" "$root/opt/vestibar/res/xml/set.xml" || problem "the description files differ"
[ ! -e "$root/opt/vestibar/system.ini" ] || problem "system.ini is in the image"
[ ! -e "$root/opt/vestibar/kqDebugTraceLog" ] || problem "the trace log folder was packed"
file -b "$root/opt/vestibar/start" | grep -q "^ELF" || problem "start is the folder's, not the build's"
file -b "$root/opt/vestibar/lclobby/lclobby" | grep -q ", stripped" || problem "the sub-lobby program is not stripped"
grep -q " res/operator.txt\$" "$root/opt/vestibar/vestibar-image.list" || problem "the file list misses the operator's file"
exit "$fail"
