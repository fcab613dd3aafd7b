#!/usr/bin/env bash
# The scripts return a value on standard output (scripts/build: the build directory) and
# print every message on standard error. Runs the real scripts with fake apt, dpkg and cmake
# on the PATH so that the "packages missing" road is taken on any machine.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() { # name expected actual
  if [ "$2" = "$3" ]; then echo "PASS: $1"; else echo "FAIL: $1: expected [$2], got [$3]"; fail=1; fi
}

mkdir -p "$tmp/bin" "$tmp/root/scripts"
cp "$src/scripts/install-deps" "$src/scripts/build" "$tmp/root/scripts/"
# One package reported missing: install-deps goes through apt, whose fakes print on stdout.
cat > "$tmp/bin/dpkg-query" <<'F'
#!/bin/sh
[ "$3" = "xdg-utils" ] && exit 1
printf 'install ok installed'
F
cat > "$tmp/bin/apt-get" <<'F'
#!/bin/sh
echo "apt-get $*"
echo "$*" >> "$APT_LOG"
F
cat > "$tmp/bin/cmake" <<'F'
#!/bin/sh
echo "cmake $*"
case "$*" in *-B*) mkdir -p "$TALLIVO_BUILD_DIR" && : > "$TALLIVO_BUILD_DIR/build.ninja";; esac
F
cat > "$tmp/bin/sudo" <<'F'
#!/bin/sh
exec "$@"
F
chmod +x "$tmp/bin/"*
export PATH="$tmp/bin:$PATH" APT_LOG="$tmp/apt.log" TALLIVO_BUILD_DIR="$tmp/b"

out=$("$tmp/root/scripts/install-deps" 2>"$tmp/err")
check "install-deps prints nothing on stdout" "" "$out"
grep -q 'install-deps: installing xdg-utils' "$tmp/err" && echo "PASS: install-deps names the missing package on stderr" ||
  { echo "FAIL: install-deps message missing from stderr"; fail=1; }
grep -q 'install .*xdg-utils' "$APT_LOG" && echo "PASS: apt-get asked for the missing package" ||
  { echo "FAIL: apt-get was not asked for xdg-utils"; fail=1; }

out=$("$tmp/root/scripts/build" 2>/dev/null)
check "build returns only the build directory (configure)" "$tmp/b" "$out"
out=$("$tmp/root/scripts/build" some-target 2>/dev/null)
check "build returns only the build directory (targets)" "$tmp/b" "$out"

# scripts/fuzz where clang cannot link libFuzzer: a message on stderr, nothing else, success.
cp "$src/scripts/fuzz" "$tmp/root/scripts/"
printf '#!/bin/sh\nexit 1\n' > "$tmp/bin/clang++"
chmod +x "$tmp/bin/clang++"
status=0
out=$("$tmp/root/scripts/fuzz" 1 2>"$tmp/err") || status=$?
check "fuzz without libFuzzer prints nothing on stdout" "" "$out"
check "fuzz without libFuzzer succeeds" "0" "$status"
grep -q 'fuzzing skipped' "$tmp/err" && echo "PASS: fuzz says on stderr that it skipped" ||
  { echo "FAIL: fuzz skip message missing from stderr"; fail=1; }

[ $fail -eq 0 ] && echo "scripts: all passed" || exit 1
