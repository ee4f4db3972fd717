#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh, in VANTREL_BUILD_DIR, default
# build/) and checks them end to end:
#   - what they hold: every file with its mode and owner, the RUNPATH of the
#     executable, stripped binaries, the control fields, no maintainer scripts;
#     the version everywhere equal to the project's;
#   - the desktop entry, the AppStream metainfo and lintian (no error and no
#     warning that is not overridden with its reason);
#   - installed with dpkg -i: `Vantrel --version`, `--help` and the first-frame
#     probe offscreen from the installed path, the emulator's --help;
#   - removed with dpkg -r and purged: no file of them is left behind.
# Installing needs root (or sudo). A copy left installed by an earlier run is
# purged first.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "test-package: installing the packages needs root or sudo" >&2
    exit 1
  fi
  SUDO="sudo"
fi

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

version=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in the project() line of CMakeLists.txt"
arch=$(dpkg --print-architecture)
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/vantrel

work=$(mktemp -d /tmp/vantrel-package-test.XXXXXX)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    $SUDO dpkg --purge vantrel vantrel-firebase-emulator >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "-- building the packages"
scripts/package.sh >"$work/debs"
app_deb=$(grep "/vantrel_${version}_${arch}\.deb$" "$work/debs" || true)
emu_deb=$(grep "/vantrel-firebase-emulator_${version}_${arch}\.deb$" "$work/debs" || true)
[ -n "$app_deb" ] && [ -n "$emu_deb" ] \
  || fail "expected vantrel_${version}_${arch}.deb and vantrel-firebase-emulator_${version}_${arch}.deb, got: $(cat "$work/debs")"

echo "-- contents"
# "mode owner path[ -> target]" of every file and link; directories are
# checked apart (all 0755 root). Further help pages may join index.html.
contents() {
  dpkg-deb --contents "$1" | awk '
    $1 ~ /^d/ { if ($1 != "drwxr-xr-x" || $2 != "root/root") print "BAD DIRECTORY " $0; next }
    $6 ~ /^\.\/usr\/share\/vantrel\/help\// && $6 != "./usr/share/vantrel/help/index.html" {
      if ($1 != "-rw-r--r--" || $2 != "root/root") print "BAD HELP FILE " $0; next }
    { line = $1 " " $2 " " $6; if (NF > 6) line = line " " $7 " " $8; print line }' | sort
}
expect_contents() {
  local deb=$1 expected=$2
  contents "$deb" >"$work/actual"
  sort <<<"$expected" >"$work/expected"
  if ! diff -u "$work/expected" "$work/actual"; then
    fail "$(basename "$deb") does not hold what it should (- expected, + found)"
  fi
}
expect_contents "$app_deb" "\
-rwxr-xr-x root/root ./usr/bin/Vantrel
-rw-r--r-- root/root ./$libdir/libApp.so.${version}
lrwxrwxrwx root/root ./$libdir/libApp.so.${version%%.*} -> libApp.so.${version}
-rw-r--r-- root/root ./usr/share/applications/dev.vantrel.Vantrel.desktop
-rw-r--r-- root/root ./usr/share/metainfo/dev.vantrel.Vantrel.metainfo.xml
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/dev.vantrel.Vantrel.svg
-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/dev.vantrel.Vantrel.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/dev.vantrel.Vantrel.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/dev.vantrel.Vantrel.png
-rw-r--r-- root/root ./usr/share/man/man1/Vantrel.1.gz
-rw-r--r-- root/root ./usr/share/doc/vantrel/copyright
-rw-r--r-- root/root ./usr/share/doc/vantrel/changelog.gz
-rw-r--r-- root/root ./usr/share/vantrel/help/index.html"
expect_contents "$emu_deb" "\
-rwxr-xr-x root/root ./usr/bin/vantrel-firebase-emulator
-rw-r--r-- root/root ./usr/share/man/man1/vantrel-firebase-emulator.1.gz
-rw-r--r-- root/root ./usr/share/doc/vantrel-firebase-emulator/copyright
-rw-r--r-- root/root ./usr/share/doc/vantrel-firebase-emulator/changelog.gz"

dpkg-deb -x "$app_deb" "$work/app"
dpkg-deb -x "$emu_deb" "$work/emu"
runpath=$(readelf -d "$work/app/usr/bin/Vantrel" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = "\$ORIGIN/../${libdir#usr/}" ] || fail "Vantrel's RUNPATH is \"$runpath\", not \$ORIGIN/../${libdir#usr/}"
! grep -Eq 'RPATH|RUNPATH' <<<"$(readelf -d "$work/emu/usr/bin/vantrel-firebase-emulator")" \
  || fail "the emulator carries a library search path of the build tree"
for elf in "$work/app/usr/bin/Vantrel" "$work/app/$libdir/libApp.so.$version" \
    "$work/emu/usr/bin/vantrel-firebase-emulator"; do
  grep -q ', stripped' <<<"$(file -b "$elf")" || fail "$(basename "$elf") is not stripped"
done

field() { dpkg-deb --field "$1" "$2"; }
[ "$(field "$app_deb" Version)" = "$version" ] || fail "vantrel's version is $(field "$app_deb" Version), not $version"
[ "$(field "$emu_deb" Version)" = "$version" ] || fail "the emulator's version is $(field "$emu_deb" Version), not $version"
grep -q 'libqt6widgets6' <<<"$(field "$app_deb" Depends)" || fail "vantrel's Depends lacks what dpkg-shlibdeps finds: $(field "$app_deb" Depends)"
grep -q 'libqt6sql6-sqlite' <<<"$(field "$app_deb" Depends)" || fail "vantrel does not depend on the SQLite driver"
[ "$(field "$app_deb" Suggests)" = "vantrel-firebase-emulator" ] || fail "vantrel does not suggest the emulator"
grep -q 'libc6' <<<"$(field "$emu_deb" Depends)" || fail "the emulator's Depends lacks what dpkg-shlibdeps finds"
for deb in "$app_deb" "$emu_deb"; do
  scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'preinst|postinst|prerm|postrm' || true)
  [ -z "$scripts" ] || fail "$(basename "$deb") has maintainer scripts: $scripts"
done
changelog_version=$(zcat "$work/app/usr/share/doc/vantrel/changelog.gz" | sed -n '1s/^vantrel (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] || fail "the changelog's latest entry is \"$changelog_version\", not $version"
metainfo="$work/app/usr/share/metainfo/dev.vantrel.Vantrel.metainfo.xml"
release_version=$(awk -F'"' '/<release version=/ { print $2; exit }' "$metainfo")
[ "$release_version" = "$version" ] || fail "the metainfo's latest release is \"$release_version\", not $version"

echo "-- validators"
desktop-file-validate "$work/app/usr/share/applications/dev.vantrel.Vantrel.desktop" \
  || fail "desktop-file-validate refused the desktop entry"
appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli refused the metainfo"
lintian --fail-on error,warning --tag-display-limit 0 "$app_deb" "$emu_deb" \
  || fail "lintian found errors or warnings (above)"

echo "-- install"
for p in vantrel vantrel-firebase-emulator; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  if [ -n "$status" ] && [ "$status" != not-installed ]; then
    echo "purging the $p left installed by an earlier run"
    $SUDO dpkg --purge "$p" >/dev/null
  fi
done
installed=1
$SUDO dpkg -i "$app_deb" "$emu_deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
dpkg -L vantrel vantrel-firebase-emulator | sort -u >"$work/files"

[ "$(command -v Vantrel)" = /usr/bin/Vantrel ] || fail "Vantrel is not /usr/bin/Vantrel in the PATH"
out=$(env -u LD_LIBRARY_PATH /usr/bin/Vantrel --version)
[ "$out" = "Vantrel $version" ] || fail "Vantrel --version said \"$out\""
help=$(env -u LD_LIBRARY_PATH /usr/bin/Vantrel --help)
for name in VANTREL_DATA_DIR VANTREL_BACKEND FIRESTORE_EMULATOR_HOST FIREBASE_AUTH_EMULATOR_HOST; do
  grep -q "$name" <<<"$help" || fail "Vantrel --help does not name $name"
done
grep -q -- '--port' <<<"$(/usr/bin/vantrel-firebase-emulator --help)" || fail "vantrel-firebase-emulator --help"
grep -q "libApp\.so\.[0-9]* => /usr/bin/\.\./${libdir#usr/}/libApp" <<<"$(ldd /usr/bin/Vantrel)" \
  || fail "Vantrel does not load the App library of /$libdir"

mkdir -p "$work/data"
if ! env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen VANTREL_DATA_DIR="$work/data" VANTREL_EXIT_AFTER_FIRST_FRAME=1 \
    timeout 120 /usr/bin/Vantrel >"$work/probe.log" 2>&1; then
  cat "$work/probe.log" >&2
  fail "the installed Vantrel did not start, paint its first frame and exit cleanly"
fi
grep -q '^first-frame-ms' "$work/probe.log" || fail "the installed Vantrel exited without painting a frame"

echo "-- remove"
$SUDO dpkg -r vantrel vantrel-firebase-emulator >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r"; }
$SUDO dpkg --purge vantrel vantrel-firebase-emulator >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge"; }
installed=0
left=()
while read -r path; do
  # Shared directories (/usr/share/man/man1, ...) stay; our own go.
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    case "$path" in
      "/$libdir" | /usr/share/vantrel* | /usr/share/doc/vantrel*) left+=("$path") ;;
    esac
  elif [ -e "$path" ] || [ -L "$path" ]; then
    left+=("$path")
  fi
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left behind after removal: ${left[*]}"
echo "package test passed ($(basename "$app_deb"), $(basename "$emu_deb"))"
