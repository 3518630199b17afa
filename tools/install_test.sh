#!/usr/bin/env bash
# tools/install_test.sh: the Debian package installed, run, upgraded and
# removed in a clean Debian root, as a treasurer's machine would see it.
#
#  1. ./dev package builds this version's package; build/ is then built once
#     more as the next patch version (SF_VERSION_OVERRIDE) for a second
#     package, and set back.
#  2. A minimal Debian root (debootstrap --variant=minbase, from the mirror
#     this machine's apt uses), kept as build/install-test/<suite>-minbase.tar
#     so that a second run starts from the tarball; a fresh copy each run.
#  3. In a chroot: apt-get install ./package (the dependencies come from
#     Debian's archive), then as an ordinary user: --version of both
#     programs, a ledger made through `shepherdfolio rpc` and read back
#     through the reports.
#  4. The next version installed over it: the ledger reads back the same and
#     takes a new gift; --version shows the new version.
#  5. apt-get remove, then dpkg --purge: the programs are gone, the ledger in
#     the user's data folder stays as it was.
# Downloaded .debs are kept in build/install-test/apt-archives for reruns.
# Needs root (debootstrap, chroot, mount). Ends with "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$PWD
WORK=$REPO/build/install-test
SUITE=bookworm
CHROOT=$WORK/root
START=$SECONDS
passed=0

say() { printf 'install test [%4ds]: %s\n' $((SECONDS - START)) "$*"; }
fail() {
  echo "install test: FAILED: $*" >&2
  echo "install-test: $passed passed, 1 failed"
  exit 1
}
pass() { passed=$((passed + 1)); say "ok - $*"; }
expect_eq() {  # expect_eq WHAT ACTUAL EXPECTED
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
  pass "$1"
}
expect_in() {  # expect_in WHAT TEXT NEEDLE...
  local what=$1 text=$2 needle
  shift 2
  for needle in "$@"; do
    [[ $text == *"$needle"* ]] || fail "$what: no '$needle' in: $text"
  done
  pass "$what"
}

[ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot, mount)"
mkdir -p "$WORK"

# --- Mounts: always undone, and the root is never removed while mounted ---
mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  mounted=()
}
mounts_under() { awk -v root="$1" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/mounts; }
remove_root() {
  local m
  # Left by a run that was killed: undone first.
  for m in $(mounts_under "$CHROOT" | sort -r); do umount "$m" 2>/dev/null || umount -l "$m" || true; done
  [ -z "$(mounts_under "$CHROOT")" ] || fail "still mounted under $CHROOT: $(mounts_under "$CHROOT")"
  rm -rf "$CHROOT"
}
restore_build=false
cleanup() {
  unmount_all
  if $restore_build; then
    say "setting build/ back to the project's version"
    cmake -S . -B build -DSF_VERSION_OVERRIDE= >/dev/null &&
      cmake --build build -j2 --target shepherdfolio shepherdfolio-desktop sf_man_page >/dev/null || true
  fi
}
trap cleanup EXIT

# --- 1. The two packages --------------------------------------------------
say "building this version's package (./dev package)"
deb_old=$(./dev package | tail -n 1)
[ -f "$deb_old" ] || fail "./dev package made no package"
old=$(dpkg-deb --field "$deb_old" Version)
IFS=. read -r major minor patch <<<"$old"
new=$major.$minor.$((patch + 1))
rm -rf "$WORK/packages"
mkdir -p "$WORK/packages"
cp "$deb_old" "$WORK/packages/"
deb_old=$WORK/packages/$(basename "$deb_old")

say "building the next version's package ($new)"
restore_build=true
cmake -S . -B build -DSF_VERSION_OVERRIDE="$new" >/dev/null
cmake --build build -j2 --target shepherdfolio shepherdfolio-desktop sf_man_page sf_icons >/dev/null
(cd build && cpack -G DEB -D CPACK_OUTPUT_FILE_PREFIX="$WORK/packages" >/dev/null)
deb_new=$(ls "$WORK/packages"/shepherdfolio_"$new"_*.deb)
tools/check_package.sh "$deb_new"
cleanup
restore_build=false
[ "$(dpkg-deb --field "$deb_new" Version)" = "$new" ] || fail "the next package is not version $new"

# --- 2. A clean Debian root -----------------------------------------------
# The mirrors of this machine's apt: Debian's archive and its security archive.
apt_uris() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }'
  cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '$1 == "URIs:" { for (i = 2; i <= NF; i++) print $i }'
}
mirror=${SF_DEBIAN_MIRROR:-$(apt_uris | grep -E '/debian/?$' | head -n 1)}
security=${SF_DEBIAN_SECURITY_MIRROR:-$(apt_uris | grep -E '/debian-security/?$' | head -n 1)}
[ -n "$mirror" ] || fail "no Debian mirror in /etc/apt/sources.list*; set SF_DEBIAN_MIRROR"

tarball=$WORK/$SUITE-minbase.tar
if [ ! -f "$tarball" ]; then
  say "debootstrap --variant=minbase $SUITE from $mirror"
  rm -rf "$WORK/bootstrap"
  debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    "$SUITE" "$WORK/bootstrap" "$mirror" >"$WORK/debootstrap.log" 2>&1 ||
    fail "debootstrap failed: see $WORK/debootstrap.log"
  [ -z "$(mounts_under "$WORK/bootstrap")" ] || fail "debootstrap left mounts under $WORK/bootstrap"
  tar -C "$WORK/bootstrap" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
  rm -rf "$WORK/bootstrap"
fi
say "a fresh root from $(basename "$tarball")"
remove_root
mkdir -p "$CHROOT"
tar -C "$CHROOT" -xf "$tarball"
{
  echo "deb $mirror $SUITE main"
  echo "deb $mirror $SUITE-updates main"
  [ -z "$security" ] || echo "deb $security $SUITE-security main"
} >"$CHROOT/etc/apt/sources.list"
cp /etc/resolv.conf "$CHROOT/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$CHROOT/usr/sbin/policy-rc.d" # no services start in here
chmod +x "$CHROOT/usr/sbin/policy-rc.d"

mount -t proc proc "$CHROOT/proc" && mounted+=("$CHROOT/proc")
mkdir -p "$WORK/apt-archives/partial"
mount --bind "$WORK/apt-archives" "$CHROOT/var/cache/apt/archives" && mounted+=("$CHROOT/var/cache/apt/archives")

as_root() {
  chroot "$CHROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
# The treasurer: an ordinary user with no XDG variables, so the programs use
# ~/.local/share.
as_user() {
  chroot --userspec=treasurer:treasurer "$CHROOT" /usr/bin/env -i HOME=/home/treasurer USER=treasurer \
    PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C.UTF-8 "$@"
}
LEDGER=/home/treasurer/.local/share/org.shepherdfolio.desktop/data/church.sqlite

install_package() {  # install_package DEB
  cp "$1" "$CHROOT/tmp/"
  as_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$1")" >"$WORK/apt-install.log" 2>&1 ||
    fail "apt-get install $(basename "$1"): $(tail -n 20 "$WORK/apt-install.log")"
}

# Runs `shepherdfolio rpc` as the treasurer with the request lines given.
rpc() { printf '%s\n' "$@" | as_user shepherdfolio rpc; }
# The reply of request ID in REPLIES: its result's "id" value.
result_id() { sed -n "s/^{\"id\":$1,\"result\":{\"id\":\"\\([^\"]*\\)\".*/\\1/p" <<<"$2"; }
# What the treasurer reads back: the gifts and the summary of the year, the
# members with their lifetime giving, the funds.
read_back() {
  as_user shepherdfolio report gifts --from 2026-01-01 --to 2026-12-31 --csv
  as_user shepherdfolio report summary --from 2026-01-01 --to 2026-12-31 --csv
  as_user shepherdfolio report members --csv
  rpc '{"id":1,"cmd":"list_funds","args":{}}'
}

# --- 3. Install, run, make a ledger ---------------------------------------
say "apt-get update"
as_root apt-get update -q >"$WORK/apt-update.log" 2>&1 || fail "apt-get update: $(tail -n 20 "$WORK/apt-update.log")"
as_root useradd --create-home --shell /bin/sh treasurer
t=$SECONDS
say "apt-get install $(basename "$deb_old") with its dependencies"
install_package "$deb_old"
say "installed in $((SECONDS - t)) s: $(as_root dpkg-query -W -f '${binary:Package}\n' | wc -l) packages in the root"
expect_eq "package version" "$(as_root dpkg-query -W -f '${Version}' shepherdfolio)" "$old"
for f in /usr/bin/shepherdfolio /usr/bin/shepherdfolio-desktop \
  /usr/share/applications/org.shepherdfolio.desktop.desktop \
  /usr/share/metainfo/org.shepherdfolio.desktop.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/org.shepherdfolio.desktop.svg \
  /usr/share/icons/hicolor/48x48/apps/org.shepherdfolio.desktop.png \
  /usr/share/man/man1/shepherdfolio.1.gz; do
  [ -f "$CHROOT$f" ] || fail "$f is not installed"
done
pass "files in place"
missing=$(as_root sh -c 'ldd /usr/bin/shepherdfolio /usr/bin/shepherdfolio-desktop | grep "not found" || true')
expect_eq "every library the programs link is installed" "$missing" ""
expect_eq "shepherdfolio --version" "$(as_user shepherdfolio --version)" "ShepherdFolio Desktop $old"
expect_eq "shepherdfolio-desktop --version (no display)" "$(as_user shepherdfolio-desktop --version)" \
  "ShepherdFolio Desktop $old"

# The set-up runs on its own (its reply may come after later requests').
expect_eq "the church is set up" "$(rpc '{"id":1,"cmd":"setup_church","args":{"name":"Grace Chapel","adminPin":"246810"}}')" \
  '{"id":1,"result":null}'
replies=$(rpc '{"id":1,"cmd":"unlock_session","args":{"adminPin":"246810"}}' \
  '{"id":2,"cmd":"create_fund","args":{"name":"Roof Repair"}}' \
  '{"id":3,"cmd":"create_member","args":{"firstName":"Ann","lastName":"Lee"}}')
fund=$(result_id 2 "$replies")
member=$(result_id 3 "$replies")
[ -n "$fund" ] && [ -n "$member" ] || fail "a fund and a member: $replies"
gift() {  # gift ID FUND CENTS DATE METHOD
  printf '{"id":%s,"cmd":"record_contribution","args":{"memberId":"%s","fundId":"%s","amountCents":%s,"giftDate":"%s","method":"%s"}}' \
    "$1" "$member" "$2" "$3" "$4" "$5"
}
replies=$(rpc '{"id":1,"cmd":"unlock_session","args":{"adminPin":"246810"}}' \
  "$(gift 2 "$fund" 12345 2026-01-04 CHECK)" "$(gift 3 fund_tithe 5000 2026-01-11 CASH)")
expect_in "two gifts recorded" "$replies" '{"id":1,"result":null}' '{"id":2,"result":"' '{"id":3,"result":"'
[ -f "$CHROOT$LEDGER" ] || fail "no ledger at ~${LEDGER#/home/treasurer}"
expect_eq "the ledger belongs to the treasurer" "$(as_root stat -c %U "$LEDGER")" treasurer
before=$(read_back)
expect_in "the ledger reads back" "$before" Ann Lee "Roof Repair" 123.45 50.00 173.45 Tithes

# --- 4. Upgrade over it ---------------------------------------------------
say "apt-get install $(basename "$deb_new") over $old"
install_package "$deb_new"
expect_eq "upgraded package version" "$(as_root dpkg-query -W -f '${Version}' shepherdfolio)" "$new"
expect_eq "shepherdfolio --version after the upgrade" "$(as_user shepherdfolio --version)" \
  "ShepherdFolio Desktop $new"
expect_eq "shepherdfolio-desktop --version after the upgrade" "$(as_user shepherdfolio-desktop --version)" \
  "ShepherdFolio Desktop $new"
expect_eq "the ledger reads back the same after the upgrade" "$(read_back)" "$before"
replies=$(rpc '{"id":1,"cmd":"unlock_session","args":{"adminPin":"246810"}}' \
  "$(gift 2 "$fund" 700 2026-02-01 CASH)")
expect_in "the upgraded program records a gift in the old ledger" "$replies" '{"id":2,"result":"'
after=$(read_back)
expect_in "the new gift is read back" "$after" 7.00 180.45
ledger_sum=$(sha256sum "$CHROOT$LEDGER")

# --- 5. Remove ------------------------------------------------------------
say "apt-get remove shepherdfolio"
as_root apt-get remove -y -q shepherdfolio >"$WORK/apt-remove.log" 2>&1 ||
  fail "apt-get remove: $(tail -n 20 "$WORK/apt-remove.log")"
for f in /usr/bin/shepherdfolio /usr/bin/shepherdfolio-desktop \
  /usr/share/applications/org.shepherdfolio.desktop.desktop /usr/share/metainfo/org.shepherdfolio.desktop.metainfo.xml; do
  [ ! -e "$CHROOT$f" ] || fail "$f is still there after the removal"
done
pass "the programs are gone"
expect_eq "the ledger stays after the removal" "$(sha256sum "$CHROOT$LEDGER")" "$ledger_sum"
as_root dpkg --purge shepherdfolio >/dev/null 2>&1 || true  # apt-get remove may have left nothing to purge
expect_eq "nothing of the package is left" "$(as_root dpkg-query -W -f '${db:Status-Status}' shepherdfolio 2>/dev/null || true)" ""
expect_eq "the ledger stays after a purge" "$(sha256sum "$CHROOT$LEDGER")" "$ledger_sum"

unmount_all
remove_root
say "done in $((SECONDS - START)) s"
echo "install-test: $passed passed, 0 failed"
