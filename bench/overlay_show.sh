#!/bin/bash
# The pointing overlay on a real X11 desk (Xvfb with openbox and the test
# application): how long opening takes until every screen's panel shows, and
# one hover step over the test application (hit test to repaint), in
# milliseconds, against one display frame at 60 Hz (16.7 ms).
# Usage: bench/overlay_show.sh <build folder> [runs]
set -u
BUILD=${1:?build folder}
RUNS=${2:-20}
PROBE="$BUILD/tests/overlay/ostrevin-overlay-probe"
APP="$BUILD/tests/ostrevin-testapp"
WORK=$(mktemp -d)
XVFB=
# Everything started here is ended by its own process id and reaped, so the
# script ends with nothing of it left running.
trap '[ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null; exec 5<&-; wait 2>/dev/null; rm -rf "$WORK"' EXIT

exec 5< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 +extension RANDR -nolisten tcp 2>/dev/null)
XVFB=$!
read -t 30 -u 5 N || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$N"
dbus-run-session -- bash -s "$PROBE" "$APP" "$WORK" "$RUNS" <<'INNER'
PROBE=$1; APP=$2; WORK=$3; RUNS=$4
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
ATSPI=$!
openbox --sm-disable >/dev/null 2>&1 &
WM=$!
# The test application runs while its standard input stays open.
mkfifo "$WORK/app.in"
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$APP" < "$WORK/app.in" > "$WORK/app.log" 2>&1 &
TESTAPP=$!
exec 6> "$WORK/app.in"
for i in $(seq 100); do grep -q '^ready' "$WORK/app.log" 2>/dev/null && break; sleep 0.1; done
xdotool mousemove 370 185
coproc P { XDG_CONFIG_HOME="$WORK" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$PROBE" "$WORK" 2>/dev/null; }
read -t 20 -u ${P[0]} line
opens=(); steps=()
for r in $(seq "$RUNS"); do
  echo open >&${P[1]}
  while read -t 20 -u ${P[0]} line; do [ "${line%% *}" = took ] && { opens+=("${line#took }"); break; }; done
  for x in 330 360 390 150 200 250 300 400 450 500; do
    echo "step $x 170" >&${P[1]}
    read -t 20 -u ${P[0]} line; steps+=("${line#took }")
  done
  xdotool key Escape; read -t 20 -u ${P[0]} line
done
PROBE_PID=$P_PID
echo quit >&${P[1]}
wait "$PROBE_PID" 2>/dev/null
exec 6>&-
kill "$TESTAPP" "$WM" "$ATSPI" 2>/dev/null
wait "$TESTAPP" "$WM" "$ATSPI" 2>/dev/null
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
p90() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {i=int(NR*0.9); if(i<1)i=1; print a[i]}'; }
echo "load average $(cut -d' ' -f1 /proc/loadavg)"
echo "overlay open, every panel shown: median $(median "${opens[@]}") ms, p90 $(p90 "${opens[@]}") ms (${#opens[@]} runs)"
echo "hover step, hit test to repaint: median $(median "${steps[@]}") ms, p90 $(p90 "${steps[@]}") ms (${#steps[@]} steps; one frame = 16.7 ms)"
INNER
