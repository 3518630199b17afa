#!/usr/bin/env bash
# tools/check_package.sh DEB
# Looks into the Debian package that ./dev package made: its control fields
# (dependencies found by dpkg-shlibdeps), that every file a desktop needs is
# in it where a desktop looks for it, and that those files agree with each
# other (the entry starts a program of the package and names its icon, the
# metainfo launches the entry, the icons are PNGs of their size). Both
# programs, as packed, report the package's version.
set -euo pipefail
deb=$1
app=org.shepherdfolio.desktop
sizes=(16 24 32 48 64 128 256)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "check_package: $deb: $*" >&2; failures=$((failures + 1)); }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = shepherdfolio ] || fail "Package is '$(field Package)'"
version=$(field Version)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "Version is '$version'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
for lib in libc6 libsqlite3-0 libssl3 libargon2-1 libsecret-1-0 libgtk-3-0 libwebkit2gtk-4.1-0; do
  [[ ",$depends" =~ [,\ ]$lib[\ ,\(] ]] || [[ ",$depends" =~ [,\ ]$lib$ ]] || fail "Depends lacks $lib: $depends"
done

files=(
  usr/bin/shepherdfolio
  usr/bin/shepherdfolio-desktop
  usr/share/applications/$app.desktop
  usr/share/metainfo/$app.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/$app.svg
  usr/share/man/man1/shepherdfolio.1.gz
)
for s in "${sizes[@]}"; do files+=("usr/share/icons/hicolor/${s}x${s}/apps/$app.png"); done
dpkg-deb --extract "$deb" "$dir"
for f in "${files[@]}"; do
  [ -f "$dir/$f" ] || fail "has no /$f"
done
# Nothing outside /usr, nothing left from a build directory.
others=$(cd "$dir" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$others" ] || fail "has files outside /usr: $others"

entry=$dir/usr/share/applications/$app.desktop
if [ -f "$entry" ]; then
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$dir/usr/bin/$exec_name" ] || fail "the desktop entry starts '$exec_name', not in /usr/bin of the package"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ "$icon" = "$app" ] || fail "the desktop entry's icon is '$icon', the icons are named $app"
fi
metainfo=$dir/usr/share/metainfo/$app.metainfo.xml
if [ -f "$metainfo" ]; then
  grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $app.desktop"
  grep -q "<id>$app</id>" "$metainfo" || fail "the metainfo's id is not $app"
fi
for s in "${sizes[@]}"; do
  png=$dir/usr/share/icons/hicolor/${s}x${s}/apps/$app.png
  [ -f "$png" ] || continue
  file -b "$png" | grep -q "^PNG image data, $s x $s," || fail "${s}x${s} icon is $(file -b "$png")"
done
for program in shepherdfolio shepherdfolio-desktop; do
  bin=$dir/usr/bin/$program
  [ -f "$bin" ] || continue
  file -b "$bin" | grep -q ', stripped' || fail "$program is not stripped"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --version 2>&1) || fail "$program --version failed: $out"
  [ "$out" = "ShepherdFolio Desktop $version" ] || fail "$program --version printed '$out' in package $version"
done
man=$dir/usr/share/man/man1/shepherdfolio.1.gz
if [ -f "$man" ]; then
  zcat "$man" | grep -q "^\.TH SHEPHERDFOLIO 1 \"[0-9-]*\" \"shepherdfolio $version\"" ||
    fail "the manual page does not name version $version"
fi

if [ "$failures" != 0 ]; then
  echo "check_package: $deb: $failures faults" >&2
  exit 1
fi
echo "check_package: $deb: version $version, $(dpkg-deb --contents "$deb" | grep -vc '/$') files, Depends: $depends"
