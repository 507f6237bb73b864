#!/usr/bin/env bash
# Checks what the Debian package in the folder given holds: the program image and its file list, the
# operator's configuration files, the desktop entry, icons and metadata, the documents Debian asks for,
# stripped and hardened binaries, and the dependencies.
set -euo pipefail
deb="$(ls "$1"/vestibar_*.deb)"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
listing="$(dpkg-deb -c "$deb" | awk '{print $1 " " $6 ($7 == "->" ? " -> " $8 : "")}')"
fail=0
problem() {
  echo "$*"
  fail=1
}
expect_entry() {
  grep -qxF -- "$1" <<<"$listing" || problem "missing in the package: $1"
}
for program in start vestibar pluvane taroque renovex vestibar-admin; do
  expect_entry "-rwxr-xr-x ./opt/vestibar/$program"
done
for data in libunrar.so vestibar-image.list res/xml/set.xml res/xml/login_text.xml res/img/loading.gif; do
  expect_entry "-rw-r--r-- ./opt/vestibar/$data"
done
expect_entry "-rwxr-xr-x ./opt/vestibar/lclobby/lclobby"
# The operator's settings are configuration, not part of the image.
for settings in system.ini agent.ini; do
  expect_entry "-rw-r--r-- ./etc/opt/vestibar/$settings"
  grep -q "^./opt/vestibar/$settings\$" <<<"$(cut -d' ' -f2 <<<"$listing")" && problem "$settings is in the image"
  grep -qx "/etc/opt/vestibar/$settings" <<<"$(dpkg-deb -I "$deb" conffiles)" ||
    problem "/etc/opt/vestibar/$settings is no configuration file"
done
expect_entry "drwxr-xr-x ./var/opt/vestibar/"
dpkg-deb -I "$deb" postrm | grep -q "rm -rf /var/opt/vestibar" || problem "a purge leaves /var/opt/vestibar"
expect_entry "lrwxrwxrwx ./usr/bin/vestibar -> /opt/vestibar/vestibar"
expect_entry "lrwxrwxrwx ./usr/bin/vestibar-admin -> /opt/vestibar/vestibar-admin"
expect_entry "-rw-r--r-- ./usr/share/applications/vestibar.desktop"
expect_entry "-rw-r--r-- ./usr/share/metainfo/invalid.vestibar.client.metainfo.xml"
expect_entry "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/vestibar.svg"
for page in vestibar vestibar-admin; do
  expect_entry "-rw-r--r-- ./usr/share/man/man1/$page.1.gz"
done
expect_entry "-rw-r--r-- ./usr/share/doc/vestibar/copyright"
expect_entry "-rw-r--r-- ./usr/share/doc/vestibar/changelog.Debian.gz"
expect_entry "-rw-r--r-- ./usr/share/lintian/overrides/vestibar"
if grep -q "_CPack_Packages\|/build/" <<<"$listing"; then
  problem "the package holds build paths"
fi

# The image's file list names every file of the image with its digest.
(cd "$root/opt/vestibar" && find . -type f ! -name vestibar-image.list | sed 's|^\./||' | sort) >"$root/found"
sed '1d;$d' "$root/opt/vestibar/vestibar-image.list" | cut -d' ' -f3- | sort >"$root/listed"
diff -u "$root/listed" "$root/found" || problem "the image's file list does not name the image's files"
sed '1d;$d' "$root/opt/vestibar/vestibar-image.list" | while read -r digest size path; do
  [ "$(sha256sum <"$root/opt/vestibar/$path" | cut -d' ' -f1)" = "$digest" ] || echo "digest of $path differs"
done | grep . && problem "the image's file list gives wrong digests"

desktop="$root/usr/share/applications/vestibar.desktop"
grep -qx "Exec=vestibar" "$desktop" || problem "the desktop entry does not run the vestibar command"
grep -qx "StartupWMClass=vestibar" "$desktop" || problem "the desktop entry names no window class"
# The icons: the SVG draws no text (that would depend on the fonts), and one PNG per hicolor size.
grep -q "<text" "$root/usr/share/icons/hicolor/scalable/apps/vestibar.svg" && problem "the SVG icon holds text"
for size in 16 22 24 32 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/vestibar.png"
  file -b "$png" | grep -q "^PNG image data, $size x $size," || problem "no ${size}x$size PNG icon: $(file -b "$png")"
done
grep -q '<content_attribute id="money-gambling">intense</content_attribute>' \
  "$root/usr/share/metainfo/invalid.vestibar.client.metainfo.xml" || problem "no content rating for gambling"

version="$(dpkg-deb -f "$deb" Version)"
changelog="$root/usr/share/doc/vestibar/changelog.Debian.gz"
gzip -t "$changelog" || problem "the changelog is no gzip file"
zcat "$changelog" | head -1 | grep -q "^vestibar ($version) " || problem "the changelog is not of version $version"
head -1 "$root/usr/share/doc/vestibar/copyright" |
  grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  problem "the copyright file is not in the machine-readable format"
[ "$(dpkg-deb -f "$deb" Section)" != games ] || problem "the package is no game"

# Every binary stripped and hardened: read-only relocations bound at start, position-independent,
# stack protection and checked buffer functions where the program uses them.
while IFS= read -r -d '' binary; do
  kind="$(file -b "$binary")"
  case "$kind" in ELF*) ;; *) continue ;; esac
  name="${binary#"$root"}"
  grep -q "not stripped" <<<"$kind" && problem "$name is not stripped"
  readelf -lW "$binary" | grep -q GNU_RELRO || problem "$name has no read-only relocations"
  readelf -dW "$binary" | grep -q "(FLAGS).*BIND_NOW" || problem "$name is not bound at start (BIND_NOW)"
  case "$kind" in
    *"pie executable"* | *"shared object"*) ;;
    *) problem "$name is not position-independent: $kind" ;;
  esac
done < <(find "$root/opt" -type f -print0)
for program in start vestibar vestibar-admin pluvane; do
  symbols="$(readelf -sW --dyn-syms "$root/opt/vestibar/$program")"
  grep -q "__stack_chk_fail" <<<"$symbols" || problem "$program has no stack protection"
  grep -q "__[a-z]*_chk@" <<<"$symbols" || problem "$program uses no checked buffer functions (_FORTIFY_SOURCE)"
done

depends="$(dpkg-deb -f "$deb" Depends)"
for dependency in libqt6widgets6 libssl3 libcurl4 libarchive13 libpugixml1v5 libacl1 qt6-qpa-plugins xdg-utils \
  hicolor-icon-theme; do
  grep -q "\b$dependency\b" <<<"$depends" || problem "the package does not depend on $dependency: $depends"
done
exit "$fail"
