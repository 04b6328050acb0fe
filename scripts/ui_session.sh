#!/usr/bin/env bash
# A session with the real program on a real X server (Xvfb), driven from outside with xdotool
# as a person drives it: a mistyped price confirmed with Enter ten times (each refusal's
# message box closed with Enter), fifty turns of the mouse wheel up and fifty down, then "Done"
# confirmed with Enter. It saves a picture after each stage and fails when the program dies or
# does not exit cleanly. The row-by-row check of the grid during such a session is the app
# suite's ScriptedSession test (run by scripts/test.sh, also under Xvfb).
# Usage: scripts/ui_session.sh [PICTURE_FOLDER]   (needs a build: scripts/build.sh build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
shots="$(realpath -m "${1:-$root/build/ui-session}")"
app="$root/build/app/spesario"
[ -x "$app" ] || { echo "ui_session: build first (bash scripts/build.sh build)" >&2; exit 2; }

need=()
command -v xdotool >/dev/null || need+=(xdotool)
command -v import >/dev/null || need+=(imagemagick)
command -v Xvfb >/dev/null || need+=(xvfb)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

work="$(mktemp -d)"
display=":$((90 + RANDOM % 100))"
cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$shots"
"$root/build/app/orda_sample" "$work/orda.zdb" 2500 >/dev/null
Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
sleep 1

"$app" --database-folder "$work" &
app_pid=$!
window="$(xdotool search --sync --name '^Spesario,' | head -n 1)"
xdotool windowmove "$window" 0 0
sleep 1
alive() { kill -0 "$app_pid" 2>/dev/null || { echo "ui_session: the program died at: $1" >&2; exit 1; }; }
shot() { import -window root "$shots/$1.png"; echo "$shots/$1.png"; }
shot start

# The "Prezzo" cell of the third row from the bottom of the grid (grid at 9,91; header row
# about 20 px; rows about 18 px; Prezzo's column starts near x = 16 + 72 + 132 + 84).
read -r wx wy < <(xdotool getwindowgeometry "$window" | awk '/Position/ {split($2, p, ","); print p[1], p[2]}')
cell_x=$((wx + 9 + 16 + 72 + 132 + 84 + 30))
cell_y=$((wy + 91 + 20 + 18 * 9 + 9))
xdotool mousemove "$cell_x" "$cell_y" click 1
sleep 0.3
for i in $(seq 1 10); do
  xdotool type --delay 30 "abc"
  xdotool key Return   # confirms the cell: the refusal's box opens
  sleep 0.5
  alive "mistype $i"
  xdotool key Return   # closes the box
  sleep 0.3
  alive "box $i"
done
shot after-mistypes

xdotool mousemove "$((wx + 400))" "$((wy + 220))"
for i in $(seq 1 50); do xdotool click 4; sleep 0.05; done
alive "wheel up"
shot after-wheel-up
for i in $(seq 1 50); do xdotool click 5; sleep 0.05; done
alive "wheel down"
shot after-wheel-down

# "Done" (bottom row, third button) and Enter on "Confermi di voler uscire ?".
xdotool mousemove "$((wx + 262 + 2 * 91 + 40))" "$((wy + 372 + 15))" click 1
sleep 0.5
shot exit-question
xdotool key Return
for _ in $(seq 1 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then
  echo "ui_session: the program did not exit after Done" >&2
  exit 1
fi
status=0
wait "$app_pid" || status=$?
app_pid=""
echo "ui_session: the program exited with status $status"
exit "$status"
