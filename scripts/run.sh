#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Spesario window on its orda.zdb.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
app="build/app/spesario"
if [ ! -x "$app" ]; then
  echo "The Spesario application is not built yet: the engine foundations are in place," >&2
  echo "the window comes with a later stage of the work. The engine tests run with scripts/test.sh." >&2
  exit 0
fi
exec "$app" "$@"
