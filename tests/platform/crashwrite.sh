#!/usr/bin/env bash
# kill -9 at random moments of data.json saves: after every kill the file must parse and be
# the last content saved or the one being saved, never a mix, and opening the store must clear
# what the interrupted write left. Usage: crashwrite.sh CRASHWRITER [RUNS] [MODE] (default 100
# runs; MODE "write", whole saves, or "journal", journal entries with a whole save every 16th).
# Prints the figures on standard error; exits non-zero at the first failure.
set -euo pipefail
writer=$1
runs=${2:-100}
mode=${3:-write}
tmp=$(mktemp -d)
trap 'kill -9 "${pid:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
midWrite=0 old=0 new=0
for ((run = 1; run <= runs; run++)); do
  # The log goes too: the writer's shell may truncate it only after the first look below.
  rm -rf "$tmp/data" "$tmp/log" && mkdir -p "$tmp/data"
  "$writer" "$mode" "$tmp/data" >"$tmp/log" &
  pid=$!
  # A first whole save exists before the random moment, so there is always an old content.
  until grep -qs '^saved 1$' "$tmp/log"; do
    kill -0 "$pid" 2>/dev/null || { echo "crashwrite: the writer ended early" >&2; exit 1; }
    sleep 0.02
  done
  sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", r / 32768 * 2 }')"
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  compgen -G "$tmp/data/.data.json.tmp-*" >/dev/null && midWrite=$((midWrite + 1))
  last=$(sed -n 's/^saved //p' "$tmp/log" | tail -n1)
  if ! found=$("$writer" check "$tmp/data"); then
    echo "crashwrite: run $run: data.json unreadable or mixed after the kill (last saved: $last)" >&2
    exit 1
  fi
  if [ "$found" = "$last" ]; then
    old=$((old + 1))
  elif [ "$found" = "$((last + 1))" ]; then
    new=$((new + 1))
  else
    echo "crashwrite: run $run: data.json holds generation $found, last saved $last" >&2
    exit 1
  fi
done
size=$(stat -c %s "$tmp/data/data.json")
echo "crashwrite: $runs kills ($mode) of a $((size / 1000000)) MB data.json save, $midWrite in the middle of a write: the file always whole, $old times the old content, $new times the new" >&2
