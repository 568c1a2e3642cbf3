#!/usr/bin/env bash
# Placeholder until the real demo lands: runs the headless kit if it is built.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
kit=build/linux/app/tarvel-kit
if [[ -x $kit ]]; then
  exec "$kit" "$@"
fi
echo "demo: not ready yet ($kit is not built)"
