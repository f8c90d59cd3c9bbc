#!/usr/bin/env bash
# A batch of prepared messages over one session against one process each:
#
#   bench/batch.sh [messages [sample [many [delay-ms]]]]     (defaults 1000, 50, 10000 and 25)
#
# Builds smtpclt-send (Release) in build/bench-send and starts smtp-sink as
# bench/send.sh does, and writes messages small files to a directory, each
# with its own To and Message-ID. Through the delaying relay of
# bench/turns.sh (bench/delay_relay.py, delay-ms each way: a 50 ms round
# trip by default) it measures the round trips and wall time of
#   - `smtpclt-send --batch DIR`, one run of all messages;
#   - `smtpclt-send --raw FILE --envelope-from-headers`, one process per
#     message: the first sample files are sent and the time scaled to all;
#   - `git send-email` of the same files in one run, when Debian's git-email
#     is installed or installable (a throwaway repository and identity).
# Then, straight to smtp-sink without the delay, the wall time and peak
# memory (/usr/bin/time -v) of --batch over messages and over many
# messages (each message checked "sent" in its --report), and the sample
# of single sends scaled the same way. Prints a table of each and the
# speed-ups; the figures are one run each, so wall times are rough.
set -euo pipefail
cd "$(dirname "$0")/.."

messages=${1:-1000}
sample=${2:-50}
many=${3:-10000}
delay=${4:-25}
build=build/bench-send
py=/usr/bin/python3

. scripts/packages.sh
ensure_packages time
. bench/smtp_sink.sh
. bench/measure.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSMTPCLT_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target smtpclt-send >/dev/null
ours=$PWD/$build/cli/smtpclt-send

work=$(mktemp -d /tmp/smtpclt-batch-XXXXXX)
cleanup() {
    stop_smtp_sink
    rm -rf "$work"
}
trap cleanup EXIT
start_smtp_sink

# count small messages as files 00001.eml ... in a new directory.
make_messages() {
    mkdir "$2"
    awk -v n="$1" -v dir="$2" 'BEGIN {
        for (i = 1; i <= n; i++) {
            file = sprintf("%s/%05d.eml", dir, i)
            printf "From: Bench <a@example.com>\nTo: rcpt%d@example.com\nSubject: bench %d\n", i, i >file
            printf "Date: Thu, 17 Dec 2026 12:00:00 +0000\nMessage-ID: <bench.%d@example.com>\n\n", i >file
            printf "A small message for the benchmark.\nSecond line.\n" >file
            close(file)
        }
    }'
}
make_messages "$messages" "$work/messages"
make_messages "$many" "$work/many"

helo=bench.localhost
batch_cmd="\"$ours\" -s 127.0.0.1 -p \$1 --helo $helo --batch \"$work/messages\""
single_cmd="\"$ours\" -s 127.0.0.1 -p \$1 --helo $helo --raw \"\$2\" --envelope-from-headers"

git_cmd=
git_note=
if ! (ensure_packages git-email) >"$work/apt.txt" 2>&1; then
    git_note="git-email is not installable: $(tail -n 1 "$work/apt.txt")"
else
    # A throwaway repository and identity; nothing read from the user's settings.
    git init -q "$work/repo"
    mkdir "$work/home"
    git_cmd="cd \"$work/repo\" && HOME=\"$work/home\" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null"
    git_cmd+=" git -c user.name=Bench -c user.email=a@example.com send-email --no-format-patch"
    git_cmd+=" --from=a@example.com --smtp-server 127.0.0.1 --smtp-server-port \$1 --smtp-domain $helo"
    git_cmd+=" --confirm=never --no-validate --suppress-cc=all --no-thread --quiet \"$work/messages\"/*.eml"
    git_cmd+=" </dev/null >/dev/null"
fi

echo "== through the relay: $((2 * delay)) ms round trip, $messages messages"
PYTHONPATH=bench "$py" - "$sink_port" "$delay" "$work/messages" "$sample" \
    "$batch_cmd" "$single_cmd" "$git_cmd" "$git_note" <<'PY'
import asyncio, os, statistics, sys
from delay_relay import Relay

sink_port, delay, folder, sample = int(sys.argv[1]), int(sys.argv[2]) / 1000, sys.argv[3], int(sys.argv[4])
batch_cmd, single_cmd, git_cmd, git_note = sys.argv[5:9]
files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
messages = len(files)


async def main():
    relay = Relay(sink_port, delay)
    await relay.start()
    rows = []  # (tool, how, round trips per message, wall s for all messages)

    wall, turns = await relay.run("--batch", batch_cmd)
    rows.append(("smtpclt-send --batch", f"1 run, {len(turns)} session(s)", sum(turns) / messages, wall))
    batch_wall = wall

    walls, single_turns = [], []
    for path in files[:sample]:
        wall, turns = await relay.run("--raw", single_cmd, path)
        walls.append(wall)
        single_turns += turns
    single_wall = sum(walls) / len(walls) * messages
    rows.append(("smtpclt-send --raw", f"{len(walls)} runs scaled", statistics.median(single_turns), single_wall))

    if git_cmd:
        wall, turns = await relay.run("git send-email", git_cmd)
        rows.append(("git send-email", f"1 run, {len(turns)} session(s)", sum(turns) / messages, wall))
    relay.close()

    print(f"  {'tool':<22}{'measured':<22}{'turns/msg':>10}{'wall s':>10}{'ms/msg':>9}{'speed-up':>10}")
    for tool, how, turns, wall in rows:
        print(f"  {tool:<22}{how:<22}{turns:>10.3f}{wall:>10.1f}{wall * 1000 / messages:>9.1f}"
              f"{wall / batch_wall:>9.1f}x")
    if not git_cmd:
        print(f"  git send-email skipped: {git_note}")
    print("  (speed-up: that tool's wall time over --batch's; turns/msg of --raw is the median of one process)")
    per = rows[0][2]
    print(f"  goals: --batch at most 1.1 round trips per message {'ok' if per <= 1.1 else 'MISSED'} ({per:.3f}); "
          f"20x one process per message {'ok' if single_wall >= 20 * batch_wall else 'MISSED'} "
          f"({single_wall / batch_wall:.1f}x; at most about the ratio of round trips per message here)")


asyncio.run(main())
PY

echo "== straight to smtp-sink"
printf '  %-34s %10s %9s %10s\n' "run" "wall s" "ms/msg" "peak MiB"
row() { printf '  %-34s %10.2f %9.2f %10s\n' "$1" "$2" "$(awk -v w="$2" -v n="$3" 'BEGIN { print w * 1000 / n }')" "$4"; }
# Counts the report's "sent" lines: every message must have gone.
sent() { awk -F'\t' -v n="$1" '$3 == "sent" { k++ } END { if (k != n) { print "  only " k + 0 " of " n " sent"; exit 1 } }' \
    "$work/report.txt"; }
measure "$ours" -s 127.0.0.1 -p "$sink_port" --helo "$helo" --report "$work/report.txt" --batch "$work/messages"
sent "$messages"
batch_wall=$wall
batch_rss=$rss
row "--batch, $messages messages" "$wall" "$messages" "$(mib "$rss")"
measure "$ours" -s 127.0.0.1 -p "$sink_port" --helo "$helo" --report "$work/report.txt" --batch "$work/many"
sent "$many"
row "--batch, $many messages" "$wall" "$many" "$(mib "$rss")"
many_rss=$rss
singles=("$work"/messages/*.eml)
measure bash -c 'send=$1 port=$2; shift 2; for f; do
    "$send" -s 127.0.0.1 -p "$port" --helo bench.localhost --raw "$f" --envelope-from-headers || exit 1; done' \
    _ "$ours" "$sink_port" "${singles[@]:0:$sample}"
scaled=$(awk -v w="$wall" -v s="$sample" -v n="$messages" 'BEGIN { print w / s * n }')
row "--raw, $sample runs scaled to $messages" "$scaled" "$messages" "$(mib "$rss") (1 run)"
awk -v s="$scaled" -v b="$batch_wall" -v r1="$batch_rss" -v r2="$many_rss" -v n="$messages" -v m="$many" 'BEGIN {
    printf "  speed-up of --batch over one process per message: %.1fx (goal 20x: %s)\n", s / b, (s >= 20 * b) ? "ok" : "MISSED"
    printf "  peak memory %d -> %d messages: %+.1f MiB\n", n, m, (r2 - r1) / 1024
}'
echo "(wall times depend on the machine's load; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
