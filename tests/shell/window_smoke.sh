#!/bin/sh
# The real window app under a virtual display: it must start, its page must call Status and
# Projects, and SIGTERM must close it cleanly (exit status 0, nothing on standard error
# starting with "Error:"). Usage: xvfb-run -a window_smoke.sh [path/to/keelpost-desktop]
set -u
bin=${1:-build/bin/keelpost-desktop}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
export KEELPOST_TRACE_CALLS="$tmp/calls" GSETTINGS_BACKEND=memory KEELPOST_NO_KEYRING=1
unset KEELPOST_SERVE
mkdir -p "$HOME"

"$bin" >"$tmp/out" 2>"$tmp/err" &
pid=$!

called() { grep -qx "$1" "$tmp/calls" 2>/dev/null; }
i=0
while ! { called Status && called Projects; }; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the app ended before its page called Status and Projects"
    cat "$tmp/err"
    exit 1
  fi
  i=$((i + 1))
  if [ "$i" -gt 600 ]; then
    echo "FAIL: the page did not call Status and Projects within 60 s; calls seen:"
    cat "$tmp/calls" 2>/dev/null
    kill -KILL "$pid"
    exit 1
  fi
  sleep 0.1
done

kill -TERM "$pid"
i=0
while kill -0 "$pid" 2>/dev/null; do
  i=$((i + 1))
  if [ "$i" -gt 100 ]; then
    echo "FAIL: the app did not close within 10 s of SIGTERM"
    kill -KILL "$pid"
    exit 1
  fi
  sleep 0.1
done
wait "$pid"
rc=$?
if [ "$rc" -ne 0 ] || grep -q '^Error:' "$tmp/err"; then
  echo "FAIL: exit status $rc"
  cat "$tmp/err"
  exit 1
fi
echo "ok: the page called $(sort -u "$tmp/calls" | tr '\n' ' ')"
echo "1 passed, 0 failed"
