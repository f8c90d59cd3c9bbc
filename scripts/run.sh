#!/usr/bin/env bash
# Installs what is missing, builds the programs and starts what exists so far.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
for pkg in build-essential cmake libssl-dev ca-certificates; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSMTPCLT_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
echo "smtpclt: libraries built; the window and smtpclt-send are not built yet."
