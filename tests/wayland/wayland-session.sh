#!/usr/bin/env bash
# A private Wayland session for the tests: a headless compositor, its own
# D-Bus session bus and a PulseAudio server with the virtual microphone
# ("vmic", fed by the sink "vsink"), all run as an unprivileged user (sway
# refuses root; CI runs as root) in a private runtime folder.
#
#   wayland-session.sh start sway|kwin|kwin-x11|mutter DIR [SWAY-CONFIG-LINES-FILE]
#   wayland-session.sh stop DIR
#
# `start` writes DIR/env (variables to run a client in the session) and
# DIR/pids; `stop` ends exactly those processes. "kwin" is KWin's virtual
# backend; "kwin-x11" runs the same KWin nested in a private Xvfb whose whole
# screen is KWin's output, so `import -window root` (DISPLAY and XAUTHORITY
# from DIR/env, as SHOT_DISPLAY and SHOT_XAUTHORITY) shows what KWin drew. As root the session user is
# "wendra-wl" (created when missing); as any other user, that user.
set -euo pipefail

TEST_USER=wendra-wl
cmd=${1:?start|stop}
if [ "$cmd" = stop ]; then
  DIR=${2:?DIR}
  [ -f "$DIR/pids" ] || exit 0
  # Newest first, each by its pid.
  tac "$DIR/pids" | while read -r pid; do kill "$pid" 2>/dev/null || true; done
  sleep 0.3
  tac "$DIR/pids" | while read -r pid; do kill -9 "$pid" 2>/dev/null || true; done
  rm -f "$DIR/pids"
  exit 0
fi

COMPOSITOR=${2:?compositor}
DIR=${3:?DIR}
EXTRA_CONFIG=${4:-}
mkdir -p "$DIR"
if [ "$(id -u)" -eq 0 ]; then
  id "$TEST_USER" >/dev/null 2>&1 || useradd -m -s /bin/sh "$TEST_USER"
  chown "$TEST_USER" "$DIR"
fi
chmod 755 "$DIR"
RUNTIME="$DIR/runtime"
mkdir -p "$RUNTIME"
[ "$(id -u)" -eq 0 ] && chown "$TEST_USER" "$RUNTIME"
chmod 700 "$RUNTIME"
: >"$DIR/pids"

spawn() {  # spawn LOG cmd...: runs in the background as the session user
  local log=$1; shift
  local become=()
  [ "$(id -u)" -eq 0 ] && become=(setpriv --reuid="$TEST_USER" --regid="$TEST_USER" --init-groups --)
  # A plain command in the background: $! is the program's own pid.
  "${become[@]}" /usr/bin/env -i PATH="$PATH" HOME="$DIR" XDG_RUNTIME_DIR="$RUNTIME" LANG=C.UTF-8 \
    ${SESSION_ENV:-} "$@" >"$log" 2>&1 &
  echo $! >>"$DIR/pids"
}

# --- session bus ----------------------------------------------------------
BUS="unix:path=$RUNTIME/bus"
spawn "$DIR/dbus.log" dbus-daemon --session --nofork --nopidfile --address="$BUS"
for _ in $(seq 100); do [ -S "$RUNTIME/bus" ] && break; sleep 0.05; done

# --- sound server with a virtual microphone -----------------------------
mkdir -p "$DIR/pulse"; [ "$(id -u)" -eq 0 ] && chown "$TEST_USER" "$DIR/pulse"
cat >"$DIR/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$DIR/pulse/native
load-module module-null-sink sink_name=vsink rate=48000 channels=2
load-module module-remap-source source_name=vmic master=vsink.monitor
set-default-sink vsink
set-default-source vmic
PA
spawn "$DIR/pulse.log" pulseaudio -n -F "$DIR/pulse.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no
export PULSE_SERVER="unix:$DIR/pulse/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl info >/dev/null 2>&1 || { echo "wayland-session: PulseAudio did not start"; cat "$DIR/pulse.log"; exit 1; }
# A silent stream keeps the null sink running; without it capture stalls.
pacat -d vsink --format=s16le --rate=48000 --channels=2 </dev/zero >/dev/null 2>&1 &
echo $! >>"$DIR/pids"

# --- compositor -----------------------------------------------------------
SOCKET=wayland-wendra
case "$COMPOSITOR" in
sway)
  {
    echo "output HEADLESS-1 resolution 1280x720"
    echo "seat * keyboard_grouping none"
    [ -n "$EXTRA_CONFIG" ] && cat "$EXTRA_CONFIG"
  } >"$DIR/sway.conf"
  SESSION_ENV="DBUS_SESSION_BUS_ADDRESS=$BUS PULSE_SERVER=$PULSE_SERVER WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland" \
    spawn "$DIR/sway.log" sway -c "$DIR/sway.conf"
  for _ in $(seq 200); do
    SOCKET=$(cd "$RUNTIME" && ls wayland-[0-9] 2>/dev/null | head -1 || true)
    [ -n "$SOCKET" ] && [ -S "$RUNTIME/$SOCKET" ] && break
    sleep 0.05
  done
  [ -n "$SOCKET" ] || { echo "wayland-session: sway did not start"; cat "$DIR/sway.log"; exit 1; }
  SWAYSOCK=$(ls "$RUNTIME"/sway-ipc.*.sock 2>/dev/null | head -1 || true)
  DESKTOP=sway
  ;;
mutter)
  # Headless mutter with Xwayland; the portals (RemoteDesktop) run beside it.
  SESSION_ENV="DBUS_SESSION_BUS_ADDRESS=$BUS PULSE_SERVER=$PULSE_SERVER XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME=$DIR/config" \
    spawn "$DIR/mutter.log" mutter --headless --wayland --wayland-display "$SOCKET" --virtual-monitor 1280x720
  for _ in $(seq 300); do
    [ -S "$RUNTIME/$SOCKET" ] && grep -q "Using public X11 display" "$DIR/mutter.log" 2>/dev/null && break
    sleep 0.05
  done
  [ -S "$RUNTIME/$SOCKET" ] || { echo "wayland-session: mutter did not start"; cat "$DIR/mutter.log"; exit 1; }
  X_DISPLAY=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$DIR/mutter.log" | head -1)
  XAUTH=$(ls "$RUNTIME"/.mutter-Xwaylandauth.* 2>/dev/null | head -1 || true)
  DESKTOP=GNOME
  GSETTINGS_BACKEND_FOR_TESTS=keyfile
  ;;
kwin|kwin-x11)
  # kwin_wayland carries a file capability some sandboxes refuse: a copy
  # without it (still named kwin_wayland) runs everywhere.
  mkdir -p "$DIR/kwin"
  cp /usr/bin/kwin_wayland "$DIR/kwin/kwin_wayland"
  chmod 755 "$DIR/kwin" "$DIR/kwin/kwin_wayland"
  KWIN_ENV="DBUS_SESSION_BUS_ADDRESS=$BUS PULSE_SERVER=$PULSE_SERVER XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 XDG_SESSION_TYPE=wayland KWIN_COMPOSE=Q QT_QUICK_BACKEND=software"
  if [ "$COMPOSITOR" = kwin ]; then
    SESSION_ENV=$KWIN_ENV spawn "$DIR/kwin.log" "$DIR/kwin/kwin_wayland" --virtual --no-lockscreen --width 1280 --height 720 --socket "$SOCKET"
  else
    # A private X server exactly the size of KWin's window, with its own
    # cookie: only the session's user and the test (root) reach it.
    # -noreset: else it restarts whenever its last client leaves (the
    # start-up check) and refuses connections meanwhile.
    for n in $(seq 150 250); do
      if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then SHOT_DISPLAY=":$n"; break; fi
    done
    SHOT_XAUTHORITY="$DIR/xauth"
    : >"$SHOT_XAUTHORITY"
    xauth -f "$SHOT_XAUTHORITY" add "$SHOT_DISPLAY" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    [ "$(id -u)" -eq 0 ] && chown "$TEST_USER" "$SHOT_XAUTHORITY"
    chmod 600 "$SHOT_XAUTHORITY"
    spawn "$DIR/xvfb.log" Xvfb "$SHOT_DISPLAY" -screen 0 1280x720x24 -nolisten tcp -noreset -auth "$SHOT_XAUTHORITY"
    for _ in $(seq 400); do DISPLAY=$SHOT_DISPLAY XAUTHORITY=$SHOT_XAUTHORITY xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
    DISPLAY=$SHOT_DISPLAY XAUTHORITY=$SHOT_XAUTHORITY xdpyinfo >/dev/null 2>&1 || { echo "wayland-session: Xvfb did not start"; cat "$DIR/xvfb.log"; exit 1; }
    SESSION_ENV="$KWIN_ENV XAUTHORITY=$SHOT_XAUTHORITY" \
      spawn "$DIR/kwin.log" "$DIR/kwin/kwin_wayland" --x11-display "$SHOT_DISPLAY" --no-lockscreen --width 1280 --height 720 --socket "$SOCKET"
  fi
  for _ in $(seq 300); do [ -S "$RUNTIME/$SOCKET" ] && break; sleep 0.05; done
  [ -S "$RUNTIME/$SOCKET" ] || { echo "wayland-session: kwin did not start"; cat "$DIR/kwin.log"; exit 1; }
  DESKTOP=KDE
  KDE_FULL=true
  ;;
*)
  echo "wayland-session: unknown compositor $COMPOSITOR"; exit 1 ;;
esac

cat >"$DIR/env" <<ENV
XDG_RUNTIME_DIR=$RUNTIME
WAYLAND_DISPLAY=$SOCKET
DBUS_SESSION_BUS_ADDRESS=$BUS
PULSE_SERVER=$PULSE_SERVER
XDG_SESSION_TYPE=wayland
XDG_CURRENT_DESKTOP=$DESKTOP
KDE_FULL_SESSION=${KDE_FULL:-}
SWAYSOCK=${SWAYSOCK:-}
DISPLAY=${X_DISPLAY:-}
XAUTHORITY=${XAUTH:-}
GSETTINGS_BACKEND=${GSETTINGS_BACKEND_FOR_TESTS:-}
XDG_CONFIG_HOME=${GSETTINGS_BACKEND_FOR_TESTS:+$DIR/config}
SHOT_DISPLAY=${SHOT_DISPLAY:-}
SHOT_XAUTHORITY=${SHOT_XAUTHORITY:-}
ENV
echo "wayland-session: $COMPOSITOR on $SOCKET"
