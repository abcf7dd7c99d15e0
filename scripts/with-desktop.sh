#!/usr/bin/env bash
# Runs a command inside a private headless desktop: Xvfb with a system tray
# (trayer), a D-Bus session, and a PulseAudio server whose default source is a
# virtual microphone "vmic" fed by the sink "vsink" (`paplay -d vsink x.wav`
# is heard by any recorder). "vmic16" hears the same at 16 kHz mono float;
# it comes first so that "the first input" and "the default source" differ.
# Everything started here is ended by its pid.
#
#   scripts/with-desktop.sh ctest --output-on-failure
set -euo pipefail

RUN_DIR=$(mktemp -d /tmp/wendra-desktop.XXXXXX)
chmod 700 "$RUN_DIR"
PIDS=()
cleanup() {
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do kill "${PIDS[$i]}" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$RUN_DIR"
}
trap cleanup EXIT INT TERM

# --- X server -----------------------------------------------------------
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then DISPLAY_NUM=$n; break; fi
done
Xvfb ":$DISPLAY_NUM" -screen 0 1920x1080x24 -nolisten tcp >"$RUN_DIR/xvfb.log" 2>&1 &
PIDS+=($!)
export DISPLAY=":$DISPLAY_NUM"
# Up to 20 s: on a loaded machine (sanitizer builds beside) Xvfb starts slowly.
for _ in $(seq 400); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
xdpyinfo >/dev/null 2>&1 || { echo "with-desktop: Xvfb did not start"; cat "$RUN_DIR/xvfb.log"; exit 1; }

# --- D-Bus session ------------------------------------------------------
eval "$(dbus-launch --sh-syntax)"
PIDS+=("$DBUS_SESSION_BUS_PID")

# --- system tray --------------------------------------------------------
trayer --edge top --align right --widthtype request --height 24 >"$RUN_DIR/trayer.log" 2>&1 &
PIDS+=($!)

# --- sound server with a virtual microphone -----------------------------
export XDG_RUNTIME_DIR="$RUN_DIR/xdg"
mkdir -p "$XDG_RUNTIME_DIR/pulse"
chmod 700 "$XDG_RUNTIME_DIR" "$XDG_RUNTIME_DIR/pulse"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
cat >"$RUN_DIR/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native
load-module module-null-sink sink_name=vsink rate=48000 channels=2
load-module module-remap-source source_name=vmic16 master=vsink.monitor format=float32le rate=16000 channels=1
load-module module-remap-source source_name=vmic master=vsink.monitor
set-default-sink vsink
set-default-source vmic
PA
pulseaudio -n -F "$RUN_DIR/pulse.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  >"$RUN_DIR/pulse.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl info >/dev/null 2>&1 || { echo "with-desktop: PulseAudio did not start"; cat "$RUN_DIR/pulse.log"; exit 1; }
# A silent stream keeps the null sink running; without it capture stalls.
pacat -d vsink --format=s16le --rate=48000 --channels=2 </dev/zero >/dev/null 2>&1 &
PIDS+=($!)
sleep 2  # the first captures after start lose their first second otherwise

export WENDRA_TEST_DESKTOP=1
set +e
"$@"
rc=$?
set -e
exit $rc
