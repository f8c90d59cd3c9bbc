#!/usr/bin/env bash
# Installs what is missing, builds the programs and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
for pkg in build-essential cmake qt6-base-dev fonts-dejavu-core libssl-dev ca-certificates; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSMTPCLT_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"

# Without a display the window says so in one line (exit code 3) and points to
# the command-line sender; that is no failure of this script.
status=0
build/release/app/qt/smtpclt || status=$?
[ "$status" -eq 3 ] && exit 0
exit "$status"
