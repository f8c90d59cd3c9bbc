#!/usr/bin/env bash
# The sender at scale, on loopback:
#
#   bench/scale.sh [attachment-MiB [recipient counts...]]    (defaults 1024; 1000 5000 10000)
#
# Builds Release in build/bench, starts bench/scale_server.py (a minimal SMTP
# server that undoes the dot rule, decodes the base64 attachment and hashes it)
# and prints:
#   a) one message with a sparse attachment of attachment-MiB sent by
#      smtpclt-send: wall time, peak resident memory (/usr/bin/time -v), and
#      whether the server's SHA-256 of the decoded attachment matches the
#      file's; the same send to Postfix's smtp-sink and into /dev/null
#      (--dry-run), and the server's CPU time, to show whether the server
#      held the send back;
#   b) one message to each count of recipients: wall time, time per
#      recipient and peak memory, so growth that is not linear shows;
#   c) 1000 sends in one process through the window's send core
#      (bench/send_loop.cpp): descriptors, threads and resident memory after
#      the 100th and the 1000th send.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 5000 10000)
build=build/bench
py=/usr/bin/python3

. scripts/packages.sh
ensure_packages time
. bench/smtp_sink.sh
. bench/measure.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSMTPCLT_TESTS=OFF -DSMTPCLT_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target smtpclt-send send_loop >/dev/null
send=$PWD/$build/cli/smtpclt-send

work=$(mktemp -d /tmp/smtpclt-scale-XXXXXX)
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    stop_smtp_sink
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/spool"
"$py" bench/scale_server.py "$work/port" "$work/log" "$work/spool" &
server_pid=$!
for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    sleep 0.1
done
port=$(cat "$work/port")
: >"$work/log"
start_smtp_sink

# The server's record of the last message, written once the client has gone
# (and the attachment is decoded): one field of its JSON line.
logged=0
last() {
    local _
    for _ in $(seq 1200); do
        [ "$(wc -l <"$work/log")" -gt "$logged" ] && break
        sleep 0.1
    done
    tail -n 1 "$work/log" | "$py" -c "import json,sys; print(json.load(sys.stdin)['$1'])"
}

common=(-s 127.0.0.1 --helo bench.localhost -f sender@example.com --read-timeout 600000)

echo "== a) one message with a ${size_mib} MiB sparse attachment"
big=$work/attachment.bin
truncate -s "${size_mib}M" "$big"
want=$(sha256sum "$big" | cut -d' ' -f1)
logged=$(wc -l <"$work/log")
measure "$send" "${common[@]}" -p "$port" -t to@example.com -S big --body "See the attachment." -a "$big"
got=$(last sha256)
printf '  scale_server.py  wall %7.2f s  CPU %6.2f s  peak RSS %5s MiB  (target < 16 MiB: %s)\n' \
    "$wall" "$cpu" "$(mib "$rss")" "$([ "$rss" -lt 16384 ] && echo ok || echo OVER)"
printf '  attachment SHA-256 at the server %s the file'"'"'s\n' "$([ "$got" = "$want" ] && echo matches || echo "DIFFERS FROM")"
printf '  server: %s bytes of data, %.2f s from DATA to the end, busy %.2f CPU s of them; decoding afterwards %.2f s\n' \
    "$(last bytes)" "$(last seconds)" "$(last cpu_seconds)" "$(last decode_seconds)"
measure "$send" "${common[@]}" -p "$sink_port" -t to@example.com -S big --body "See the attachment." -a "$big"
printf '  smtp-sink        wall %7.2f s  CPU %6.2f s  peak RSS %5s MiB\n' "$wall" "$cpu" "$(mib "$rss")"
measure "$send" "${common[@]}" -t to@example.com -S big --body "See the attachment." -a "$big" --dry-run
printf '  --dry-run        wall %7.2f s  CPU %6.2f s  peak RSS %5s MiB\n' "$wall" "$cpu" "$(mib "$rss")"
rm -f "$big"

echo
echo "== b) one message to many recipients (all in To)"
for n in "${counts[@]}"; do
    args=()
    for i in $(seq -w 1 "$n"); do args+=(-t "r$i@example.com"); done
    logged=$(wc -l <"$work/log")
    measure "$send" "${common[@]}" -p "$port" "${args[@]}" -S many --body "To many."
    printf '  %6d recipients: wall %6.2f s  %6.1f us per recipient  peak RSS %5s MiB  server counted %s\n' \
        "$n" "$wall" "$(awk -v w="$wall" -v n="$n" 'BEGIN { print w * 1e6 / n }')" "$(mib "$rss")" "$(last recipients)"
done

echo
echo "== c) 1000 sends in one process through the window's send core"
before=$(wc -l <"$work/log")
"$build/bench/send_loop" "$port" 1000 | tee "$work/loop.txt" | sed 's/^/  /'
echo "  server received $(($(wc -l <"$work/log") - before)) messages"
"$py" - "$work/loop.txt" <<'PY'
import re, sys
rows = {}
for line in open(sys.argv[1]):
    m = re.match(r"after\s+(\d+) sends:\s+(\d+) descriptors,\s+(\d+) threads, VmRSS\s+(\d+) KiB", line)
    if m:
        rows[int(m.group(1))] = tuple(int(x) for x in m.groups()[1:])
a, b = rows[100], rows[max(rows)]
print("  from send 100 to send %d: descriptors %+d, threads %+d, VmRSS %+d KiB (goal: 0, 0, within 1024) %s"
      % (max(rows), b[0] - a[0], b[1] - a[1], b[2] - a[2],
         "ok" if b[0] == a[0] and b[1] == a[1] and abs(b[2] - a[2]) <= 1024 else "GROWS"))
PY
echo
echo "(wall times depend on the machine's load; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
