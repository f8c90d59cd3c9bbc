#!/usr/bin/env bash
# Writer throughput beside coreutils base64, and peak memory of a large send.
#
#   bench/writer.sh [size-MiB [peak-size-MiB]]     (defaults 50 and 200)
#
# Builds Release in build/bench, runs the benchmark of the part encoders and of
# WriteMessage with a file of random bytes, times `base64` on the same file
# (best of 5), prints both in MB/s (10^6 bytes per second) and their ratio,
# then writes one message with a larger file under /usr/bin/time -v and prints
# its peak resident memory.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-50}
peak_mib=${2:-200}
build=build/bench
py=/usr/bin/python3

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSMTPCLT_TESTS=OFF -DSMTPCLT_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target writer_bench write_message >/dev/null

work=$(mktemp -d /tmp/smtpclt-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
file=$work/attachment.bin
head -c $((size_mib * 1048576)) /dev/urandom >"$file"
bytes=$(stat -c %s "$file")

echo "== benchmark, ${size_mib} MiB file"
SMTPCLT_BENCH_FILE=$file "$build/bench/writer_bench" \
    --benchmark_out="$work/result.json" --benchmark_out_format=json

# base64: best wall-clock time of 5 runs.
best_ns=0
for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    base64 "$file" >/dev/null
    end=$(date +%s%N)
    ns=$((end - start))
    if [ "$best_ns" -eq 0 ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
done

echo
echo "== throughput (MB/s = 10^6 bytes of the file per second)"
"$py" - "$work/result.json" "$bytes" "$best_ns" <<'PY'
import json, sys
result, size, base64_ns = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rates = {b["name"].split("/")[0]: b["bytes_per_second"] / 1e6 for b in json.load(open(result))["benchmarks"]}
base64 = size / (base64_ns / 1e9) / 1e6
for name, rate in rates.items():
    print("%-18s %8.1f MB/s" % (name, rate))
print("%-18s %8.1f MB/s" % ("coreutils base64", base64))
ratio = rates["WriteMessage"] / base64
print("WriteMessage / base64 = %.2f (target: at least 0.50) %s" % (ratio, "ok" if ratio >= 0.5 else "BELOW TARGET"))
PY

echo
echo "== peak memory, ${peak_mib} MiB file"
rm -f "$file"
big=$work/big.bin
head -c $((peak_mib * 1048576)) /dev/urandom >"$big"
/usr/bin/time -v "$build/bench/write_message" "$big" 2>"$work/time.txt"
kib=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt")
awk -v k="$kib" 'BEGIN { printf "peak resident memory: %.1f MiB (limit 16 MiB) %s\n", k / 1024, (k < 16384 ? "ok" : "OVER LIMIT") }'
