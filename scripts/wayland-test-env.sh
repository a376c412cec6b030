# The Wayland test session (sourced): a headless sway with no input devices
# and a software renderer, for the tests of the Wayland clients. Separate
# from the X11 environment of test-env.sh, which stays as it is.
#
# sway refuses to run as root, so it runs as "nobody" in a 0700 runtime folder
# of its own; clients running as root still connect to its socket. Nothing
# global is exported that would turn GTK programs of the X11 tests into
# Wayland clients: the tests read
#   DORVEL_TEST_WAYLAND_DISPLAY  the compositor's socket, an absolute path
#                                (what WAYLAND_DISPLAY takes for a client)
#   DORVEL_TEST_SWAYSOCK         sway's IPC socket, for swaymsg (SWAYSOCK)
# and set them for the programs they start. The keyboard layout is "ua,us",
# Ukrainian active, as a Ukrainian user's desktop would have it.

wayland_env_start() {
  WAYLAND_ENV_DIR=$(mktemp -d /tmp/dorvel-wayland-env.XXXXXX)
  WAYLAND_ENV_PID=
  local runtime="$WAYLAND_ENV_DIR/runtime"
  mkdir -m 700 "$runtime"
  local user=root
  if [ "$(id -u)" -eq 0 ]; then
    user=nobody
    chown nobody: "$runtime"
    chmod 755 "$WAYLAND_ENV_DIR"
  fi
  cat >"$WAYLAND_ENV_DIR/sway.config" <<'EOF'
xwayland disable
input type:keyboard {
  xkb_layout "ua,us"
}
output * resolution 1280x720 position 0 0
default_border pixel 2
focus_on_window_activation focus
EOF
  chmod 644 "$WAYLAND_ENV_DIR/sway.config"

  local -a launch=(env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime"
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
    sway -c "$WAYLAND_ENV_DIR/sway.config")
  if [ "$user" = nobody ]; then
    launch=(setpriv --reuid=nobody --regid=nogroup --clear-groups -- "${launch[@]}")
  fi
  "${launch[@]}" >"$WAYLAND_ENV_DIR/sway.log" 2>&1 &
  WAYLAND_ENV_PID=$!

  local tries=0 socket= ipc=
  while :; do
    socket=$(find "$runtime" -maxdepth 1 -type s -name 'wayland-*' 2>/dev/null | head -n 1)
    ipc=$(find "$runtime" -maxdepth 1 -type s -name 'sway-ipc.*.sock' 2>/dev/null | head -n 1)
    if [ -n "$socket" ] && [ -n "$ipc" ] && SWAYSOCK="$ipc" swaymsg -t get_version >/dev/null 2>&1; then break; fi
    tries=$((tries + 1))
    if [ $tries -gt 200 ] || ! kill -0 "$WAYLAND_ENV_PID" 2>/dev/null; then
      echo "Headless sway did not start" >&2
      cat "$WAYLAND_ENV_DIR/sway.log" >&2
      wayland_env_stop
      return 1
    fi
    sleep 0.05
  done
  export DORVEL_TEST_WAYLAND_DISPLAY="$socket"
  export DORVEL_TEST_SWAYSOCK="$ipc"
}

wayland_env_stop() {
  if [ -n "${WAYLAND_ENV_PID:-}" ]; then
    kill "$WAYLAND_ENV_PID" 2>/dev/null || true
    wait "$WAYLAND_ENV_PID" 2>/dev/null || true
    WAYLAND_ENV_PID=
  fi
  [ -n "${WAYLAND_ENV_DIR:-}" ] && rm -rf "$WAYLAND_ENV_DIR"
  unset DORVEL_TEST_WAYLAND_DISPLAY DORVEL_TEST_SWAYSOCK
}
