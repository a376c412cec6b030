#!/usr/bin/env bash
# Builds the Debian package and the per-user bundle (scripts/package.sh) and
# checks them the way a user meets them: the package passes lintian and its
# files validate, and it runs from an unpacked root; the bundle installs into
# a fresh home, starts from its menu entry under a display of its own,
# transcribes through its own whisper.cpp programs, and uninstalls without a
# trace.
#
#   package_test.sh SOURCE_DIR SYNTHETIC_MODEL_TOOL
set -euo pipefail

SOURCE=$(cd "$1" && pwd -P)
MODEL_TOOL=$2
SAMPLE="$SOURCE/external/whisper.cpp/samples/jfk.wav"
ID=app.dorvel.Dorvel

WORK=$(mktemp -d /tmp/dorvel-package-test.XXXXXX)
STARTED_PIDS=()
cleanup() {
  local pid
  for pid in "${STARTED_PIDS[@]:-}"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for pid in "${STARTED_PIDS[@]:-}"; do
    [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}
# Polls a command until it succeeds, for at most $1 tenths of a second.
wait_for() {
  local tries=$1
  shift
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

step "Building both artifacts"
mapfile -t artifacts < <("$SOURCE/scripts/package.sh")
DEB=${artifacts[0]:-}
TGZ=${artifacts[1]:-}
[[ "$DEB" == *.deb && -f "$DEB" ]] || fail "package.sh made no Debian package"
[[ "$TGZ" == *.tar.gz && -f "$TGZ" ]] || fail "package.sh made no bundle"
VERSION=$(dpkg-deb -f "$DEB" Version)
[ "$(basename "$DEB")" = "dorvel_${VERSION}_amd64.deb" ] || fail "unexpected package name $(basename "$DEB")"
[ "$(basename "$TGZ")" = "dorvel-${VERSION}-x86_64-linux.tar.gz" ] || fail "unexpected bundle name $(basename "$TGZ")"

step "lintian"
# Errors fail the package; warnings and notes are shown for whoever reads on.
lintian --fail-on error --tag-display-limit 0 "$DEB" || fail "lintian reports errors"

step "The package's contents"
ROOTFS="$WORK/rootfs"
dpkg-deb -x "$DEB" "$ROOTFS"
desktop-file-validate "$ROOTFS/usr/share/applications/$ID.desktop" || fail "the desktop entry does not validate"
appstreamcli validate --no-net "$ROOTFS/usr/share/metainfo/$ID.metainfo.xml" || fail "the metainfo does not validate"
for size in 16 22 24 32 48 64 128 256 512; do
  icon="$ROOTFS/usr/share/icons/hicolor/${size}x${size}/apps/$ID.png"
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  file "$icon" | grep -q "$size x $size" || fail "$icon is not ${size}x${size}: $(file -b "$icon")"
done
[ "$(readlink "$ROOTFS/usr/bin/dorvel")" = "../lib/dorvel/dorvel" ] || fail "/usr/bin/dorvel is not the link to /usr/lib/dorvel/dorvel"
[ -x "$ROOTFS/usr/lib/dorvel/dorvel-engine" ] || fail "no dorvel-engine in /usr/lib/dorvel"
missing=$(ldd "$ROOTFS/usr/lib/dorvel/dorvel-engine" | grep 'not found' || true)
[ -z "$missing" ] || fail "dorvel-engine cannot find its libraries: $missing"
for program in whisper-server whisper-cli; do
  [ ! -e "$ROOTFS/usr/lib/dorvel/$program" ] || fail "whisper.cpp's $program is shipped, though nothing runs it"
done
compgen -G "$ROOTFS/usr/lib/dorvel/libggml-cpu-*.so" >/dev/null || fail "no CPU backends beside dorvel-engine"
[ -f "$ROOTFS/usr/lib/dorvel/libggml-vulkan.so" ] || fail "no Vulkan backend beside dorvel-engine"
# A release build must know nothing of the checkout it was built from.
if leaks=$(grep -rlF "$SOURCE" "$ROOTFS"); then fail "the checkout's path is in: $leaks"; fi
# The interface, and the updater's downloads and unpacking.
depends=$(dpkg-deb -f "$DEB" Depends)
for library in libwebkit2gtk-4.1 libcurl4 libarchive13 libgtk-layer-shell0; do
  grep -q "$library" <<<"$depends" || fail "Depends does not name $library: $depends"
done

step "Running the unpacked package"
PKG_HOME="$WORK/package-home"
mkdir -p "$PKG_HOME"
pkg_env=(env -i "HOME=$PKG_HOME" "PATH=/usr/bin:/bin" "TMPDIR=$WORK")
"${pkg_env[@]}" "$ROOTFS/usr/bin/dorvel" --help | grep -q "invoke <command>" || fail "dorvel --help did not answer"
statuses=$("${pkg_env[@]}" "$ROOTFS/usr/bin/dorvel" invoke model_statuses)
python3 - "$statuses" <<'EOF' || fail "model_statuses: $statuses"
import json, sys
statuses = json.loads(sys.argv[1])
assert [s["key"] for s in statuses] == ["max", "quality", "medium", "fast"], statuses
# No model anywhere: a packaged build has no development folder to find one in.
assert all(not s["exists"] and s["source"] is None for s in statuses), statuses
EOF
# A release has neither development switch (the interface from a loopback
# server, WebDriver), refuses both, and holds nothing of the code behind them.
for switch in --dev-server --automation; do
  status=0
  said=$("${pkg_env[@]}" "$ROOTFS/usr/bin/dorvel" "$switch" 2>&1) || status=$?
  [ "$status" -eq 2 ] || fail "dorvel $switch ended with status $status: $said"
  [ "$said" = "dorvel: $switch is only in development builds; this build does not have it" ] ||
    fail "dorvel $switch said: $said"
done
for text in "127.0.0.1:1420" "automation-started"; do
  if grep -qaF "$text" "$ROOTFS/usr/lib/dorvel/dorvel"; then fail "the release binary holds \"$text\""; fi
done
mkdir -p "$PKG_HOME/.local/share/$ID/models"
"$MODEL_TOOL" "$PKG_HOME/.local/share/$ID/models/ggml-small.bin" --text " From the package." >/dev/null
text=$("${pkg_env[@]}" "$ROOTFS/usr/bin/dorvel" transcribe "$SAMPLE" --model fast --language en)
[ "$text" = "From the package." ] || fail "the unpacked package transcribed: '$text'"

step "Installing the bundle into a fresh home"
UNPACKED="$WORK/unpacked"
mkdir -p "$UNPACKED"
tar -xzf "$TGZ" -C "$UNPACKED"
BUNDLE="$UNPACKED/dorvel-${VERSION}-x86_64-linux"
[ -x "$BUNDLE/install.sh" ] && [ -x "$BUNDLE/uninstall.sh" ] || fail "the bundle has no installer and uninstaller"
# A name with a space tests the quoting of every path the installer writes.
USER_HOME="$WORK/user home"
mkdir -p "$USER_HOME"
(cd "$USER_HOME" && find . | sort) >"$WORK/before.txt"
user_env=(env -i "HOME=$USER_HOME" "PATH=/usr/bin:/bin" "TMPDIR=$WORK" "LANG=C.UTF-8")
"${user_env[@]}" "$BUNDLE/install.sh"

LIB="$USER_HOME/.local/lib/dorvel"
[ -x "$LIB/$VERSION/lib/dorvel/dorvel" ] || fail "the version folder is missing"
[ "$(readlink "$LIB/current")" = "$VERSION" ] || fail "current does not point at $VERSION"
[ "$(readlink -f "$USER_HOME/.local/bin/dorvel")" = "$(readlink -f "$LIB/$VERSION/lib/dorvel/dorvel")" ] ||
  fail "~/.local/bin/dorvel does not lead to the installed binary"
ENTRY="$USER_HOME/.local/share/applications/$ID.desktop"
desktop-file-validate "$ENTRY" || fail "the installed desktop entry does not validate"
grep -qxF "Exec=\"$LIB/current/bin/dorvel\"" "$ENTRY" || fail "the entry does not start the installed launcher: $(grep ^Exec= "$ENTRY")"
[ -f "$USER_HOME/.local/share/icons/hicolor/48x48/apps/$ID.png" ] || fail "the icon was not installed"
# Installing again (a repair) changes nothing and keeps working.
"${user_env[@]}" "$LIB/current/install.sh" >/dev/null || fail "installing again from the installed copy failed"

step "Dictating once through the installed engine"
mkdir -p "$USER_HOME/.local/share/$ID/models"
"$MODEL_TOOL" "$USER_HOME/.local/share/$ID/models/ggml-large-v3-turbo-q5_0.bin" --text " Hello from the bundle." >/dev/null
reply=$("${user_env[@]}" "$USER_HOME/.local/bin/dorvel" transcribe "$SAMPLE" --language en --json)
python3 - "$reply" <<'EOF' || fail "transcribe: $reply"
import json, sys
reply = json.loads(sys.argv[1])
assert reply["transcript"] == "Hello from the bundle.", reply
assert reply["command"].startswith("dorvel-engine model="), reply
assert reply["command"].endswith("cached=true"), reply
EOF

step "Starting the installed application under a display of its own"
# Xvfb picks the display number and writes it once it listens: a number
# chosen here could be taken by a test starting its own display meanwhile.
Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp >"$WORK/display" 2>"$WORK/xvfb.log" &
STARTED_PIDS+=($!)
wait_for 100 grep -q . "$WORK/display" || fail "Xvfb did not start"
display=$(head -n 1 "$WORK/display")
gui_env=("${user_env[@]}" "DISPLAY=:$display" "XDG_DATA_DIRS=/usr/share" "NO_AT_BRIDGE=1")
"${gui_env[@]}" openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
STARTED_PIDS+=($!)
wait_for 100 env DISPLAY=":$display" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
  fail "the window manager did not start"
# The application's single instance lives on a session bus of this test.
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
STARTED_PIDS+=("$(sed -n 2p <<<"$bus")")
gui_env+=("DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")")

# The main window among the application's windows (GTK adds a hidden leader
# window of the same name): the one with the role "main".
main_window() {
  local id
  for id in $(env DISPLAY=":$display" xdotool search --name '^Dorvel$' 2>/dev/null); do
    if env DISPLAY=":$display" xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null | grep -q '"main"'; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
viewable() { env DISPLAY=":$display" xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable"; }

# As at login: in the tray, the main window created but not shown.
"${gui_env[@]}" "$USER_HOME/.local/bin/dorvel" --hidden >"$WORK/app.log" 2>&1 &
APP_PID=$!
STARTED_PIDS+=("$APP_PID")
wait_for 300 main_window || fail "the installed application made no window; its output: $(cat "$WORK/app.log")"
window=$(main_window)
sleep 1
! viewable "$window" || fail "--hidden showed the main window"
kill -0 "$APP_PID" || fail "the application ended: $(cat "$WORK/app.log")"

# From the application menu: the desktop entry's command, which finds the
# running instance and shows its window.
"${gui_env[@]}" "XDG_DATA_HOME=$USER_HOME/.local/share" gtk-launch "$ID" || fail "gtk-launch could not start the entry"
wait_for 200 viewable "$window" || fail "starting from the menu did not show the main window"
kill -0 "$APP_PID" || fail "the application ended"
# The menu's start handed over and ended: one instance runs.
instances() {
  local exe count=0
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$LIB/$VERSION/lib/dorvel/dorvel" ] && count=$((count + 1))
  done
  echo "$count"
}
one_instance() { [ "$(instances)" -eq 1 ]; }
wait_for 100 one_instance || fail "$(instances) instances run after starting from the menu"

step "Start at login"
AUTOSTART="$USER_HOME/.config/autostart/$ID.desktop"
"${user_env[@]}" "$USER_HOME/.local/bin/dorvel" invoke set_start_at_login '{"enabled":true}' >/dev/null
desktop-file-validate "$AUTOSTART" || fail "the autostart entry does not validate"
grep -qxF "Exec=\"$LIB/current/bin/dorvel\" --hidden" "$AUTOSTART" || fail "autostart starts: $(grep ^Exec= "$AUTOSTART")"
"${user_env[@]}" "$USER_HOME/.local/bin/dorvel" invoke set_start_at_login '{"enabled":false}' >/dev/null
[ ! -e "$AUTOSTART" ] || fail "turning start at login off left the entry"
# Left on for the uninstaller to remove.
"${user_env[@]}" "$USER_HOME/.local/bin/dorvel" invoke set_start_at_login '{"enabled":true}' >/dev/null

kill "$APP_PID"
wait "$APP_PID" 2>/dev/null || true

step "Uninstalling"
cp "$LIB/installed-files" "$WORK/installed-files"
"${user_env[@]}" "$LIB/current/uninstall.sh"
[ ! -e "$LIB" ] || fail "the uninstaller left $LIB"
[ ! -e "$AUTOSTART" ] || fail "the uninstaller left the autostart entry"
# Every file and link the installer recorded is gone, and so is every
# folder it made that nothing else has moved into since.
while IFS= read -r line; do
  path=${line#* }
  case "$line" in
    'dir '*) if [ -d "$path" ] && [ -z "$(ls -A "$path")" ]; then fail "the uninstaller left the empty folder $path"; fi ;;
    *) if [ -e "$path" ] || [ -L "$path" ]; then fail "the uninstaller left $path"; fi ;;
  esac
done <"$WORK/installed-files"
(cd "$USER_HOME" && find . | sort) >"$WORK/after.txt"
left=$(comm -13 "$WORK/before.txt" "$WORK/after.txt" |
  grep -E "^\./\.local/(lib|bin|share/applications|share/icons)(/|\$)" || true)
[ -z "$left" ] || fail "the uninstaller left: $left"
[ -f "$USER_HOME/.local/share/$ID/models/ggml-large-v3-turbo-q5_0.bin" ] || fail "the uninstaller removed the models"

"${user_env[@]}" "$BUNDLE/install.sh" >/dev/null
"${user_env[@]}" "$LIB/current/uninstall.sh" --purge >/dev/null
[ ! -e "$USER_HOME/.local/share/$ID" ] || fail "--purge kept the user's data"
[ ! -e "$LIB" ] || fail "the second uninstall left $LIB"

step "Both artifacts install and run"
