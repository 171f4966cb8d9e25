#!/usr/bin/env bash
# Starts the development account service on http://127.0.0.1:8787, building it first when needed
# (Release, in build/release or $VIRODO_BUILD_DIR). Its arguments go to the server: --port N listens
# elsewhere, --accounts FILE keeps the accounts and sessions in FILE across restarts (without it they last
# until it stops), --help says more. Ctrl+C stops it; `kill -USR1 <pid>` publishes a newer release of every
# released product (it prints its pid when it starts, and keeps it in dev-server.pid of the build folder
# while it runs; README.md shows how to signal it safely). VIRODO_JOBS=N limits its build to N parallel jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VIRODO_BUILD_DIR:-$top/build/release}

"$top/scripts/setup"
log="$build/dev-server-build.log"
mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  if ! cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIRODO_BUILD_TESTS=OFF >"$log" 2>&1; then
    cat "$log" >&2
    echo "dev-server.sh: cannot configure the build in $build (above)" >&2
    exit 1
  fi
fi
if ! cmake --build "$build" ${VIRODO_JOBS:+-j "$VIRODO_JOBS"} --target virodo-dev-server >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "dev-server.sh: cannot build the development server (log: $log)" >&2
  exit 1
fi

# An explicit --pid-file among the arguments comes later and wins.
exec "$build/devserver/virodo-dev-server" --pid-file "$build/dev-server.pid" "$@"
