#!/usr/bin/env bash
# Peak memory of reading a batch: an mbox of few and of many messages, and a
# folder of many files, read as --batch reads them.
#
#   bench/batch_input.sh [many]     (default 100000)
#
# Builds Release in build/bench and prints the peak resident memory of each
# run; reading one message at a time, the mbox runs stay the same size.
set -euo pipefail
cd "$(dirname "$0")/.."

many=${1:-100000}
build=build/bench

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSMTPCLT_TESTS=OFF -DSMTPCLT_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target read_batch >/dev/null

work=$(mktemp -d /tmp/smtpclt-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# count messages of about 1 KiB each, in the mboxrd form.
make_mbox() {
    awk -v n="$1" 'BEGIN {
        body = sprintf("%1000s", ""); gsub(/ /, "x", body)
        for (i = 1; i <= n; i++)
            printf "From sender@example.com Tue Mar  5 09:07:03 2024\nSubject: %d\n\n>From the body\n%s\n\n", i, body
    }' >"$2"
}

peak() {
    /usr/bin/time -v "$build/bench/read_batch" "$@" 2>"$work/time.txt"
    sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt" |
        awk '{ printf "peak resident memory: %.1f MiB\n", $1 / 1024 }'
}

make_mbox 1000 "$work/few.mbox"
make_mbox "$many" "$work/many.mbox"
mkdir "$work/folder"
for i in $(seq 1 "$many"); do printf 'Subject: %d\n\nbody\n' "$i" >"$work/folder/$i"; done

echo "== mbox, 1000 messages"
peak "$work/few.mbox"
echo "== mbox, $many messages"
peak "$work/many.mbox"
echo "== folder, $many files"
peak "$work/folder"
