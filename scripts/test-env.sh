# The desktop test environment (sourced): a private Xvfb display with openbox
# and xcompmgr, and a user-mode PulseAudio whose default source is a virtual
# microphone fed through a null sink ("paplay" into dorvel_speaker plays into
# the microphone). Everything lives in a temporary runtime directory and is
# stopped by test_env_stop.

test_env_start() {
  TEST_ENV_DIR=$(mktemp -d /tmp/dorvel-test-env.XXXXXX)
  TEST_ENV_PIDS=()

  # Xvfb picks a free display number itself and writes it once it listens.
  # Choosing one here by the files in /tmp races with a second test run
  # starting at the same moment, and misses a display whose files are out of
  # sight (a chroot shares the abstract socket namespace, not /tmp): our
  # Xvfb would then fail, and the tests would run on the other run's display.
  Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp +extension XTEST +extension RANDR \
    >"$TEST_ENV_DIR/display" 2>"$TEST_ENV_DIR/xvfb.log" &
  TEST_ENV_PIDS+=($!)
  local xvfb=$! tries=0
  until grep -q . "$TEST_ENV_DIR/display" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ] || ! kill -0 "$xvfb" 2>/dev/null; then
      echo "Xvfb did not start" >&2; cat "$TEST_ENV_DIR/xvfb.log" >&2; return 1
    fi
    sleep 0.05
  done
  export DISPLAY=":$(head -n 1 "$TEST_ENV_DIR/display")"
  xdpyinfo >/dev/null 2>&1 || { echo "Xvfb does not answer on $DISPLAY" >&2; return 1; }
  openbox --sm-disable >"$TEST_ENV_DIR/openbox.log" 2>&1 &
  TEST_ENV_PIDS+=($!)
  # The first tests map windows at once: before the window manager has
  # claimed the screen, nothing places, focuses or decorates them.
  tries=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ]; then echo "openbox did not start" >&2; cat "$TEST_ENV_DIR/openbox.log" >&2; return 1; fi
    sleep 0.05
  done
  xcompmgr >"$TEST_ENV_DIR/xcompmgr.log" 2>&1 &
  TEST_ENV_PIDS+=($!)

  # A session bus of our own, so GTK, AT-SPI and GApplication do not reach
  # the developer's desktop.
  eval "$(dbus-launch --sh-syntax)"
  TEST_ENV_PIDS+=("$DBUS_SESSION_BUS_PID")

  export XDG_RUNTIME_DIR="$TEST_ENV_DIR/runtime"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  export PULSE_STATE_PATH="$TEST_ENV_DIR/pulse-state"
  export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load="module-native-protocol-unix auth-anonymous=1" \
    --load="module-null-sink sink_name=dorvel_speaker sink_properties=device.description=Dorvel-Test-Speaker" \
    --load="module-remap-source source_name=dorvel_mic master=dorvel_speaker.monitor source_properties=device.description=Dorvel-Test-Microphone" \
    --load="module-always-sink" \
    >"$TEST_ENV_DIR/pulseaudio.log" 2>&1 &
  TEST_ENV_PIDS+=($!)
  tries=0
  until pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then echo "PulseAudio did not start" >&2; cat "$TEST_ENV_DIR/pulseaudio.log" >&2; return 1; fi
    sleep 0.1
  done
  pactl set-default-sink dorvel_speaker >/dev/null
  pactl set-default-source dorvel_mic >/dev/null
  # While nobody asks it for less, the null sink renders in 2-second blocks,
  # so a recording that starts could wait up to 2 s for its first buffer (a
  # sound card answers within milliseconds). A low-latency listener on its
  # monitor keeps it ticking like one.
  parec --latency-msec=20 -d dorvel_speaker.monitor >/dev/null 2>"$TEST_ENV_DIR/parec.log" &
  TEST_ENV_PIDS+=($!)
  local latency
  tries=0
  while [ $tries -lt 50 ]; do
    latency=$(pactl list sinks | sed -n 's/.*Latency: \([0-9]*\) usec.*/\1/p' | head -n 1)
    [ -n "$latency" ] && [ "$latency" -lt 100000 ] && break
    tries=$((tries + 1))
    sleep 0.1
  done
  export DORVEL_TEST_ENV_DIR="$TEST_ENV_DIR"
}

test_env_stop() {
  local pid
  for pid in "${TEST_ENV_PIDS[@]:-}"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for pid in "${TEST_ENV_PIDS[@]:-}"; do
    [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  done
  [ -n "${TEST_ENV_DIR:-}" ] && rm -rf "$TEST_ENV_DIR"
}
