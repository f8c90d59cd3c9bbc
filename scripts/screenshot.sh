#!/usr/bin/env bash
# Takes docs/window.png: the window with sample texts on a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
for pkg in build-essential cmake qt6-base-dev xvfb xauth fonts-dejavu-core; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSMTPCLT_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target smtpclt-window-shot
mkdir -p docs
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" build/release/app/qt/smtpclt-window-shot docs/window.png
echo "docs/window.png written"
