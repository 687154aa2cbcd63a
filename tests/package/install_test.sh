#!/usr/bin/env bash
# Installs the build into a scratch root as `make install` does and checks what a desktop and a
# shell see there: a valid menu entry and software-centre description, the icon at every size,
# working programs and completions.
set -euo pipefail
build="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
share="$root/usr/share"

desktop-file-validate "$share/applications/keelpost.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$share/metainfo/dev.keelpost.Keelpost.metainfo.xml" >/dev/null ||
  fail "AppStream metadata: $(appstreamcli validate --no-net "$share/metainfo/dev.keelpost.Keelpost.metainfo.xml")"
grep -qx 'Icon=keelpost' "$share/applications/keelpost.desktop" || fail "desktop entry names another icon"
grep -qx 'Exec=keelpost-desktop' "$share/applications/keelpost.desktop" || fail "desktop entry runs another program"

[[ -s "$share/icons/hicolor/scalable/apps/keelpost.svg" ]] || fail "no scalable icon"
for size in 16 24 32 48 64 128 256 512; do
  png="$share/icons/hicolor/${size}x${size}/apps/keelpost.png"
  [[ "$(identify -format '%wx%h' "$png")" == "${size}x${size}" ]] || fail "$png is not ${size}x${size}"
done

"$root/usr/bin/keelpost" --version | grep -q '^keelpost [0-9]' || fail "keelpost --version"
"$root/usr/bin/keelpost" help project | grep -q 'project setup' || fail "keelpost help project"
[[ -x "$root/usr/bin/keelpost-desktop" ]] || fail "no keelpost-desktop"

# Bash completes commands, sub-commands and options from the installed file.
complete_words() {
  bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
           COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
           _keelpost; echo "${COMPREPLY[*]}"' _ "$share/bash-completion/completions/keelpost" "$@"
}
[[ "$(complete_words keelpost pro)" == "project" ]] || fail "bash: keelpost pro → $(complete_words keelpost pro)"
[[ "$(complete_words keelpost project se)" == "setup" ]] || fail "bash: keelpost project se"
[[ "$(complete_words keelpost status --j)" == "--json" ]] || fail "bash: keelpost status --j"
[[ -s "$share/zsh/vendor-completions/_keelpost" ]] || fail "no zsh completion"
echo "install: ok"
