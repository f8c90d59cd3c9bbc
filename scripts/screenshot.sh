#!/usr/bin/env bash
# Takes docs/window.png: the window with sample texts on a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages build-essential cmake pkg-config qt6-base-dev xvfb xauth fonts-dejavu-core libssl-dev libidn2-dev
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSMTPCLT_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target smtpclt-window-shot
mkdir -p docs
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" build/release/app/qt/smtpclt-window-shot docs/window.png
echo "docs/window.png written"
