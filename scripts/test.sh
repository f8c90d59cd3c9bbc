#!/usr/bin/env bash
# Installs what is missing, checks formatting and naming (scripts/lint.sh),
# builds with sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/packages.sh
# qt6-base-dev: the window; xvfb, xauth and fonts: its tests (offscreen) and screenshots;
# libssl-dev: TLS; libcurl4-openssl-dev: OAuth token refresh; libidn2-dev: internationalised domains; openssl: the tests make
# their own certificates; dpkg-dev and file: cpack's dependency list (dpkg-shlibdeps);
# desktop-file-utils, man-db, bash-completion, lintian: the packaging test's checkers;
# bsd-mailx, s-nail, neomutt, git-email (with libmailtools-perl, which git send-email
# loads): mail programs that call smtpclt-sendmail in its tests.
ensure_packages build-essential cmake libgtest-dev libgmock-dev libbenchmark-dev python3-aiosmtpd \
  qt6-base-dev xvfb xauth fonts-dejavu-core libssl-dev pkg-config libidn2-dev ca-certificates openssl \
  libcurl4-openssl-dev \
  dpkg-dev file desktop-file-utils man-db bash-completion lintian \
  bsd-mailx s-nail neomutt git-email libmailtools-perl
# microsocks and tinyproxy: real SOCKS5 and HTTP proxies for the proxy tests (run in
# the foreground on loopback; their packages start no service in a container).
ensure_packages microsocks tinyproxy

./scripts/lint.sh

build=${BUILD_DIR:-build/test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSMTPCLT_SANITIZE=ON -DSMTPCLT_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
