#!/usr/bin/env bash
# A full synchronisation against a real CollectiveAccess server started by the peer's start.sh,
# in pages of fiches and then one item read per fiche, side by side: requests, wall time and the
# CPU time of the server's PHP processes, and whether both runs wrote the same data.json.
#
#   tools/providence-bench.sh --root /var/tmp/providence-bundles [--user récoleur] [--build DIR]
#   password: TALLIVO_CA_PASSWORD (default Secret-2026, the test servers' password)
#
# The server's address comes from ROOT/server.env, its process from ROOT/run/php-server.pid and
# the requests it accepted from ROOT/log/php-server.log. Standard output: the figures.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root= user=récoleur build="$here/build"
while [ $# -gt 0 ]; do
  case $1 in
    --root) root=$2; shift 2 ;;
    --user) user=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0" >&2; exit 0 ;;
    *) echo "providence-bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$root" ] || { echo "providence-bench: --root is needed" >&2; exit 2; }
[ -x "$build/bench/bench_sync" ] || { echo "providence-bench: no $build/bench/bench_sync (build the target bench_sync)" >&2; exit 1; }
addr=$(sed -n 's/^ADDR=//p' "$root/server.env")
port=$(sed -n 's/^PORT=//p' "$root/server.env")
pid=$(cat "$root/run/php-server.pid")
kill -0 "$pid" 2>/dev/null || { echo "providence-bench: the server of $root does not run (pid $pid)" >&2; exit 1; }
url="http://$addr"
[ -z "$port" ] || [ "$port" = 80 ] || url="$url:$port"
echo "providence-bench: $url, server process $pid" >&2
TALLIVO_CA_URL=$url TALLIVO_CA_USER=$user TALLIVO_CA_PASSWORD=${TALLIVO_CA_PASSWORD:-Secret-2026} \
TALLIVO_CA_SERVER_PID=$pid TALLIVO_CA_SERVER_LOG="$root/log/php-server.log" QT_QPA_PLATFORM=offscreen \
  exec "$here/scripts/with-keyring" "$build/bench/bench_sync" real
