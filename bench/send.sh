#!/usr/bin/env bash
# smtpclt-send beside other SMTP senders, all sending to Postfix's smtp-sink
# on loopback:
#
#   bench/send.sh [rounds [small-count [size-MiB]]]     (defaults 5, 200 and 50)
#
# Builds smtpclt-send (Release) in build/bench-send, installs Debian's postfix
# for smtp-sink when it is missing (its own daemon is never started), then per
# tool: one message with a size-MiB attachment (median of the rounds: wall
# time, CPU, peak memory) and small-count small messages, one process each
# (median of the rounds: per-message wall time and CPU, peak memory of one
# process). curl always runs; swaks and msmtp when they are installed.
# Prints a table and smtpclt-send's ratio to each other tool.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
small=${2:-200}
size_mib=${3:-50}
build=build/bench-send
py=/usr/bin/python3

. bench/smtp_sink.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSMTPCLT_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target smtpclt-send >/dev/null
ours=$PWD/$build/cli/smtpclt-send

work=$(mktemp -d /tmp/smtpclt-send-bench-XXXXXX)
cleanup() {
    stop_smtp_sink
    rm -rf "$work"
}
trap cleanup EXIT
start_smtp_sink
port=$sink_port

big=$work/attachment.bin
head -c $((size_mib * 1048576)) /dev/urandom >"$big"
body=$work/body.txt
printf 'A small message for the benchmark.\nSecond line.\n' >"$body"
small_eml=$work/small.eml
printf 'From: a@example.com\r\nTo: b@example.com\r\nSubject: bench\r\n\r\nA small message for the benchmark.\r\nSecond line.\r\n' >"$small_eml"
helo=bench.localhost

# One command per tool and case, run by bash -c with $1 = the sink's port.
declare -A big_cmd small_cmd
tools=(smtpclt-send curl)
big_cmd[smtpclt-send]="\"$ours\" -s 127.0.0.1 -p \$1 --helo $helo -f a@example.com -t b@example.com -S bench --body-file \"$body\" -a \"$big\""
small_cmd[smtpclt-send]="\"$ours\" -s 127.0.0.1 -p \$1 --helo $helo -f a@example.com -t b@example.com -S bench --body-file \"$body\""
big_cmd[curl]="curl -s --url smtp://127.0.0.1:\$1/$helo --mail-from a@example.com --mail-rcpt b@example.com -H 'Subject: bench' -F '=<$body;type=text/plain' -F '=@$big;encoder=base64' -o /dev/null"
small_cmd[curl]="curl -s --url smtp://127.0.0.1:\$1/$helo --mail-from a@example.com --mail-rcpt b@example.com -T \"$small_eml\" -o /dev/null"
if command -v swaks >/dev/null; then
    tools+=(swaks)
    big_cmd[swaks]="swaks -S -s 127.0.0.1 -p \$1 --helo $helo -f a@example.com -t b@example.com --header 'Subject: bench' --body \"$body\" --attach \"$big\""
    small_cmd[swaks]="swaks -S -s 127.0.0.1 -p \$1 --helo $helo -f a@example.com -t b@example.com --header 'Subject: bench' --body \"$body\""
fi
if command -v msmtp >/dev/null; then
    tools+=(msmtp)
    big_eml=$work/big.eml
    "$py" - "$big" "$big_eml" <<'PY'
import sys, email.mime.multipart, email.mime.text, email.mime.application
m = email.mime.multipart.MIMEMultipart()
m["From"], m["To"], m["Subject"] = "a@example.com", "b@example.com", "bench"
m.attach(email.mime.text.MIMEText("A small message for the benchmark.\nSecond line.\n"))
m.attach(email.mime.application.MIMEApplication(open(sys.argv[1], "rb").read()))
open(sys.argv[2], "wb").write(m.as_bytes())
PY
    msmtp_opts="--host=127.0.0.1 --port=\$1 --domain=$helo --auth=off --tls=off --from=a@example.com"
    big_cmd[msmtp]="msmtp $msmtp_opts b@example.com <\"$big_eml\""
    small_cmd[msmtp]="msmtp $msmtp_opts b@example.com <\"$small_eml\""
fi

# Runs bash -c "$1" under /usr/bin/time: prints "wall user sys maxrss-KiB".
measure() {
    local out=$work/time.txt
    if ! /usr/bin/time -f '%e %U %S %M' -o "$out" bash -c "$1" _ "$port" >/dev/null 2>"$work/err.txt"; then
        echo "failed: $1" >&2
        cat "$work/err.txt" >&2
        exit 1
    fi
    cat "$out"
}

results=$work/results.txt
: >"$results"
for tool in "${tools[@]}"; do
    for r in $(seq "$rounds"); do
        echo "big $tool $(measure "${big_cmd[$tool]}")" >>"$results"
        loop="for i in \$(seq $small); do ${small_cmd[$tool]} || exit 1; done"
        echo "small $tool $(measure "$loop")" >>"$results"
    done
    echo "measured $tool" >&2
done

"$py" - "$results" "$small" "$size_mib" "${tools[@]}" <<'PY'
import statistics, sys
path, small, size = sys.argv[1], int(sys.argv[2]), sys.argv[3]
tools = sys.argv[4:]
rows = {}
for line in open(path):
    case, tool, wall, user, sys_, rss = line.split()
    rows.setdefault((case, tool), []).append((float(wall), float(user) + float(sys_), int(rss)))

def med(case, tool, i):
    return statistics.median(r[i] for r in rows[(case, tool)])

print()
print("one message with a %s MiB attachment (median of %d rounds)" % (size, len(rows[("big", tools[0])])))
print("  %-14s %10s %10s %12s" % ("tool", "wall s", "CPU s", "peak MiB"))
for t in tools:
    print("  %-14s %10.3f %10.3f %12.1f" % (t, med("big", t, 0), med("big", t, 1), med("big", t, 2) / 1024))
print()
print("%d small messages, one process each (median of rounds, per message)" % small)
print("  %-14s %10s %10s %12s" % ("tool", "wall ms", "CPU ms", "peak MiB"))
for t in tools:
    print("  %-14s %10.2f %10.2f %12.1f" % (t, med("small", t, 0) * 1000 / small, med("small", t, 1) * 1000 / small,
                                            med("small", t, 2) / 1024))
print()
ours = tools[0]
for t in tools[1:]:
    print("%s / %s: big wall %.2f, big CPU %.2f, small wall %.2f" % (
        ours, t, med("big", ours, 0) / med("big", t, 0), med("big", ours, 1) / max(med("big", t, 1), 1e-9),
        med("small", ours, 0) / med("small", t, 0)))
big_ok = med("big", ours, 0) <= 0.5 * med("big", "curl", 0)
mem_ok = med("big", ours, 2) / 1024 < 16
small_ok = med("small", ours, 0) <= med("small", "curl", 0)
print("targets: big wall <= half of curl's %s; big peak < 16 MiB %s; small no slower than curl %s" % (
    "ok" if big_ok else "MISSED", "ok" if mem_ok else "MISSED", "ok" if small_ok else "MISSED"))
PY
