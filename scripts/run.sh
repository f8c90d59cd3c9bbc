#!/usr/bin/env bash
# Installs what is missing, builds the programs and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages build-essential cmake pkg-config qt6-base-dev fonts-dejavu-core libssl-dev libidn2-dev ca-certificates \
  libcurl4-openssl-dev
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSMTPCLT_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"

# Without a display the window says so in one line (exit code 3) and points to
# the command-line sender; that is no failure of this script.
status=0
build/release/app/qt/smtpclt || status=$?
[ "$status" -eq 3 ] && exit 0
exit "$status"
