#!/usr/bin/env bash
# Screenshots of the real window (GTK + WebKitGTK) under Xvfb, light and dark: the Deploy tab
# with a pending question, and at the end of a whole deploy against the panel double.
# A developer's tool, not a test. Needs xvfb-run, xdotool and ImageMagick's import.
#
#   frontend/dev/window-shots.sh [OUTPUT_FOLDER]     (default /tmp/kp-shots)
#
# Writes window-deploy-{light,dark}.png and window-deploy-done-{light,dark}.png.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin="${KEELPOST_BIN:-$here/../../build/bin}"
out="${1:-/tmp/kp-shots}"

# Inside Xvfb: one run of the window in the scheme $2, in the scratch folder $3.
if [[ "${1:-}" == --inside ]]; then
  scheme="$2" dir="$3" out="$4"
  cf_token=cf-shots-token

  # A small Node.js app in Git with a bare remote beside it.
  export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
  app="$dir/code/shop"
  mkdir -p "$app"
  printf '%s\n' '{"name":"shop","dependencies":{"express":"^4.19.0"},"scripts":{"start":"node server.js"}}' >"$app/package.json"
  printf '%s\n' "require('express')().get('/', (q, r) => r.send('shop')).listen(process.env.PORT);" >"$app/server.js"
  git init -q --bare -b main "$dir/remote.git"
  git -C "$app" init -q -b main
  git -C "$app" config user.name 'Dev' && git -C "$app" config user.email dev@example.com
  git -C "$app" add -A && git -C "$app" commit -qm First
  git -C "$app" remote add origin "$dir/remote.git" && git -C "$app" push -q -u origin main

  # One server that works, serves domains and builds; a registry; the domain's zone.
  cat >"$dir/scenario.json" <<EOF
{"tokens": [{"token": "shots-token", "actor": {"id": 1, "name": "Ada"}, "organization": {"id": 1, "name": "Engines"}}],
 "servers": [{"id": 1, "name": "fra-1", "primary_ip": "203.0.113.10", "status": "online"}],
 "agents": [{"id": 11, "server_id": 1, "revoked_at": null, "roles": ["worker", "proxy", "builder"]}],
 "registries": [{"id": 41, "name": "keelpost", "host": "registry.keelpost.test"}],
 "build_script": ["running", "completed"],
 "deployment_script": ["awaiting_approval", "completed"],
 "cloudflare": {"tokens": ["$cf_token"], "zones": [{"id": "z1", "name": "example.com"}], "records": []}}
EOF
  "$bin/panelsim" "$dir/scenario.json" >"$dir/panel.out" &
  panel_pid=$!
  until grep -q '^http' "$dir/panel.out" 2>/dev/null; do kill -0 $panel_pid; sleep 0.2; done
  panel="$(head -1 "$dir/panel.out")"

  # A private configuration and home. Dark: either of GTK_THEME=Adwaita:dark and the
  # settings.ini key alone turns WebKitGTK's prefers-color-scheme dark; both are set.
  mkdir -p "$dir/config/keelpost-desktop" "$dir/config/gtk-3.0" "$dir/home"
  printf '{"folders": ["%s"], "clone_dir": ""}\n' "$dir/code" >"$dir/config/keelpost-desktop/config.json"
  theme=()
  if [[ "$scheme" == dark ]]; then
    printf '[Settings]\ngtk-application-prefer-dark-theme=1\n' >"$dir/config/gtk-3.0/settings.ini"
    theme=(GTK_THEME=Adwaita:dark)
  fi
  env "${theme[@]}" XDG_CONFIG_HOME="$dir/config" HOME="$dir/home" GSETTINGS_BACKEND=memory \
    KEELPOST_API_URL="$panel/api/v1" KEELPOST_TOKEN=shots-token KEELPOST_NO_KEYRING=1 \
    KEELPOST_CLOUDFLARE_API_URL="$panel/cloudflare/client/v4" KEELPOST_CLOUDFLARE_TOKEN="$cf_token" \
    "$bin/keelpost-desktop" >"$dir/app.log" 2>&1 &
  app_pid=$!
  trap 'kill $app_pid $panel_pid 2>/dev/null; wait 2>/dev/null' EXIT

  # No window manager: the 1280×820 window sits at the screen's top left, so page
  # coordinates are screen coordinates.
  until xdotool search --name '^Keelpost$' >/dev/null 2>&1; do kill -0 $app_pid; sleep 0.3; done
  sleep 3
  click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-1}"; }
  shot() { import -window root -crop 1280x820+0+0 +repage "$out/$1-$scheme.png"; }

  click 60 321              # the project in the sidebar
  click 462 120             # the Deploy tab
  click 415 534             # the addresses field
  xdotool type --delay 20 shop.example.com
  sleep 1                   # the web view takes the keys in a moment later than xdotool sends them
  click 314 617 3           # Start; the first question waits
  shot window-deploy
  # Yes to: add keelpost.yml, commit and push, the DNS changes, the approval (after a build poll).
  for wait in 2 3 8 3; do click 617 788 "$wait"; done
  shot window-deploy-done
  grep -q '/approve' <(curl -s "$panel/__requests") || echo "window-shots: the $scheme run did not reach the approval" >&2
  exit 0
fi

mkdir -p "$out"
for scheme in light dark; do
  dir="$(mktemp -d /tmp/kp-window-XXXXXX)"
  if xvfb-run -a -s "-screen 0 1400x900x24" bash "$0" --inside "$scheme" "$dir" "$out"; then
    rm -rf "$dir"
  else
    echo "window-shots: the $scheme run failed; its logs are in $dir" >&2
  fi
done
ls "$out"/window-deploy*.png
