#!/usr/bin/env bash
# Builds the Debian package from the given build directory, installs it with apt-get into a
# clean Debian 12 root made by mmdebstrap (or debootstrap), and starts `tallivo --version` there.
# Without either tool it installs the package on this machine and removes it afterwards.
# Skipped (77) without root.   tests/scripts/tst_package.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?build directory}
[ "$(id -u)" -eq 0 ] || { echo "SKIP: installing a package needs root"; exit 77; }
fail=0
check() { if [ "$2" = "$3" ]; then echo "PASS: $1"; else echo "FAIL: $1: expected [$2], got [$3]"; fail=1; fi; }

deb=$("$src/scripts/package" "$build")
version=$(sed -n 's/^project(Tallivo VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
check "package name" "tallivo_${version}_amd64.deb" "$(basename "$deb")"
fields=$(dpkg-deb -f "$deb" Package Version Architecture)
check "control fields" "Package: tallivo
Version: $version
Architecture: amd64" "$fields"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libcurl4 qt6-qpa-plugins; do
  case "$depends" in *"$lib"*) echo "PASS: depends on $lib";; *) echo "FAIL: no $lib in [$depends]"; fail=1;; esac
done
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/tallivo ./usr/share/applications/fr.tallivo.Tallivo.desktop \
         ./usr/share/metainfo/fr.tallivo.Tallivo.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/fr.tallivo.Tallivo.svg \
         ./usr/share/tallivo/collectiveaccess/tallivo-recolement.xml ./usr/share/man/man1/tallivo.1.gz; do
  grep -qx "$f" <<<"$files" && echo "PASS: holds $f" || { echo "FAIL: $f missing"; fail=1; }
done

tmp=$(mktemp -d /var/tmp/tallivo-package.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# The mirror this machine's apt already uses for bookworm (deb822 or one-line sources).
machine_mirror() {
  local uri
  uri=$(awk '/^URIs:/ {u=$2} /^Suites:/ && / bookworm( |$)/ {print u; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null)
  [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
  printf '%s' "$uri"
}
suite_mirror=${TALLIVO_DEBIAN_MIRROR:-$(machine_mirror)}
[ -n "$suite_mirror" ] || { echo "SKIP: no bookworm mirror in this machine's apt sources"; exit 77; }
if command -v mmdebstrap >/dev/null || command -v debootstrap >/dev/null; then
  if command -v mmdebstrap >/dev/null; then
    mmdebstrap --variant=apt --quiet bookworm "$tmp/root" "$suite_mirror" >&2
  else
    debootstrap --variant=minbase bookworm "$tmp/root" "$suite_mirror" >&2
  fi
  cp "$deb" "$tmp/root/tmp/"
  for d in proc dev; do mount --bind "/$d" "$tmp/root/$d"; done
  trap 'umount "$tmp/root/proc" "$tmp/root/dev" 2>/dev/null; rm -rf "$tmp"' EXIT
  chroot "$tmp/root" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive chroot "$tmp/root" apt-get install -y -qq --no-install-recommends \
    "/tmp/$(basename "$deb")" >&2
  out=$(chroot "$tmp/root" tallivo --version)
  help=$(chroot "$tmp/root" tallivo --help | head -n1)
else
  echo "no mmdebstrap nor debootstrap: installing on this machine" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >&2
  out=$(/usr/bin/tallivo --version)
  help=$(/usr/bin/tallivo --help | head -n1)
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tallivo >&2
fi
check "tallivo --version in the installed system" "tallivo $version" "$out"
check "tallivo --help" "Usage : tallivo [--help] [--version]" "$help"
exit $fail
