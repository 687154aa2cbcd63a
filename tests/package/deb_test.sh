#!/usr/bin/env bash
# Builds the Debian package and runs it from a scratch root: the tool answers, and the window
# opens under Xvfb with the class the menu entry names and the icon the theme holds.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/keelpost_*.deb)
dpkg-deb -f "$deb" Depends | grep -q libwebkit2gtk-4.1-0 || fail "the package does not depend on the WebKitGTK runtime"
dpkg-deb -f "$deb" Depends | grep -q '\bgit\b' || fail "the package does not depend on git"
dpkg-deb -x "$deb" "$work/root"
root="$work/root"

"$root/usr/bin/keelpost" --version | grep -q '^keelpost [0-9]' || fail "keelpost --version"
grep -qx 'StartupWMClass=keelpost' "$root/usr/share/applications/keelpost.desktop" || fail "StartupWMClass"
[[ -s "$root/usr/share/icons/hicolor/256x256/apps/keelpost.png" ]] || fail "no icon"

# The installed window, on private settings, in a display of its own.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_DIRS="$root/usr/share:/usr/share"
export GSETTINGS_BACKEND=memory KEELPOST_TOKEN= KEELPOST_API_URL=
mkdir -p "$HOME"
# The main window is the one of the menu entry's class with the application's title.
xvfb-run -a -s "-screen 0 1280x900x24" sh -c '
  "$1/usr/bin/keelpost-desktop" & pid=$!
  found=
  for i in $(seq 1 300); do
    for id in $(xdotool search --class keelpost 2>/dev/null); do
      [ "$(xdotool getwindowname "$id" 2>/dev/null)" = Keelpost ] && found=$id
    done
    [ -n "$found" ] && break
    kill -0 $pid || exit 3
    sleep 0.2
  done
  [ -n "$found" ] || { kill $pid; exit 4; }
  xprop -id "$found" WM_CLASS | grep -q "\"keelpost\"" || { kill $pid; exit 5; }
  xprop -id "$found" _NET_WM_ICON | grep -q "Icon (" || { kill $pid; exit 6; }
  kill -TERM $pid; wait $pid' _ "$root" || fail "the installed window (step $?)"
echo "deb: ok"
