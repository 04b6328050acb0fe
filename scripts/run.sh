#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Spesario window.
# With a display: the window opens on orda.zdb next to the executable (build/app/orda.zdb),
# which the first start creates empty. Arguments are passed on to the program
# (for example --database-folder DIR).
# Without a display: the program runs under Xvfb on a copy filled with sample purchases, saves
# pictures of the window, of the charts window and of the first page of each report, prints
# their paths and exits.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
app="$root/build/app/spesario"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
fi

demo="$root/build/demo"
shots="${SPESARIO_SCREENSHOTS:-$root/build/screenshots}"
rm -rf "$demo"
mkdir -p "$demo"
"$root/build/app/orda_sample" "$demo/orda.zdb" 2500 >/dev/null
echo "No display found: running Spesario under Xvfb on a sample ledger ($demo/orda.zdb)."
echo "Pictures of the window, of the charts and of the reports:"
xvfb-run -a -s "-screen 0 1280x1024x24" "$app" --database-folder "$demo" --screenshot "$shots" "$@"
