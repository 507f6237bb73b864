#!/usr/bin/env bash
# Builds the Debian package from the build folder given and checks what it holds and what it depends on.
set -euo pipefail
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb="$(ls "$out"/*.deb)"
listing="$(dpkg-deb -c "$deb" | awk '{print $1 " " $6 ($7 == "->" ? " -> " $8 : "")}')"
depends="$(dpkg-deb -f "$deb" Depends)"
fail=0
expect_entry() {
  if ! grep -qxF -- "$1" <<<"$listing"; then
    echo "missing in the package: $1"
    fail=1
  fi
}
for program in start pluvane taroque renovex vestibar-admin; do
  expect_entry "-rwxr-xr-x ./opt/vestibar/$program"
done
for data in libunrar.so system.ini agent.ini res/xml/set.xml res/xml/login_text.xml res/img/loading.gif; do
  expect_entry "-rw-r--r-- ./opt/vestibar/$data"
done
expect_entry "lrwxrwxrwx ./usr/bin/vestibar-admin -> /opt/vestibar/vestibar-admin"
expect_entry "-rw-r--r-- ./usr/share/applications/vestibar.desktop"
expect_entry "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/vestibar.svg"
expect_entry "-rw-r--r-- ./usr/share/man/man1/vestibar-admin.1.gz"
if grep -q "_CPack_Packages\|/build/" <<<"$listing"; then
  echo "the package holds build paths"
  fail=1
fi
for dependency in libqt6widgets6 libssl3 libcurl4 libarchive13 libpugixml1v5 libacl1 qt6-qpa-plugins xdg-utils; do
  if ! grep -q "\b$dependency\b" <<<"$depends"; then
    echo "the package does not depend on $dependency: $depends"
    fail=1
  fi
done
desktop="$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/vestibar.desktop)"
grep -qx "Exec=/opt/vestibar/start" <<<"$desktop" || { echo "the desktop entry does not start the client"; fail=1; }
exit "$fail"
