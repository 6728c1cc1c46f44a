#!/usr/bin/env bash
# Sets up and builds ostrevin, then starts it on the current X11 display.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  echo "ostrevin: no X11 display: set DISPLAY to a running X server" >&2
  exit 1
fi
"$root/scripts/setup.sh" "$root/build"
if ! xdpyinfo >/dev/null 2>&1; then
  echo "ostrevin: cannot open the X11 display ${DISPLAY}" >&2
  exit 1
fi
exec "$root/build/lib/ostrevin/ostrevin" "$@"
