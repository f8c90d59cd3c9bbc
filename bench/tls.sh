#!/usr/bin/env bash
# WriteMessage throughput over TLS beside clear text, on loopback.
#
#   bench/tls.sh [size-MiB [rounds]]     (defaults 50 and 5)
#
# Builds Release in build/bench, makes a test authority and a certificate for
# 127.0.0.1 with openssl, and writes one message with a file of random bytes
# into a discarding handler, a plain loopback sink and a TLS loopback sink
# (best of the rounds, in MB/s of the file).
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-50}
rounds=${2:-5}
build=build/bench

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSMTPCLT_TESTS=OFF -DSMTPCLT_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target write_message_tls >/dev/null

work=$(mktemp -d /tmp/smtpclt-bench-tls-XXXXXX)
trap 'rm -rf "$work"' EXIT
key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
(
    cd "$work"
    openssl req -x509 $key -keyout ca.key -out ca.pem -days 2 -subj "/CN=bench authority"
    openssl req $key -keyout sink.key -out sink.csr -subj "/CN=127.0.0.1"
    printf 'subjectAltName=IP:127.0.0.1\n' >sink.ext
    openssl x509 -req -in sink.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile sink.ext -out sink.pem
) >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log"; exit 1; }

file=$work/attachment.bin
head -c $((size_mib * 1048576)) /dev/urandom >"$file"
echo "== WriteMessage with a ${size_mib} MiB file, best of ${rounds}"
"$build/bench/write_message_tls" "$file" "$work/sink.pem" "$work/sink.key" "$work/ca.pem" "$rounds"
