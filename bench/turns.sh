#!/usr/bin/env bash
# Round trips and wall time per small message over a slow link:
#
#   bench/turns.sh [messages [delay-ms]]     (defaults 10 and 25)
#
# Builds smtpclt-send (Release) in build/bench-send and installs postfix for
# smtp-sink as bench/send.sh does. A relay on loopback sits between each
# sender and smtp-sink and holds every chunk back delay-ms in each direction
# (a 50 ms round trip by default). It counts the round trips a client waits
# for: the server's flights of replies that the client answers (with more
# commands, or by closing). Prints, per tool, the median turns and wall time
# per message; curl always, swaks and msmtp when installed. The relay is
# bench/delay_relay.py.
set -euo pipefail
cd "$(dirname "$0")/.."

messages=${1:-10}
delay=${2:-25}
build=build/bench-send
py=/usr/bin/python3

. bench/smtp_sink.sh
command -v curl >/dev/null || apt-get install -y -qq curl >/dev/null

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSMTPCLT_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target smtpclt-send >/dev/null
ours=$PWD/$build/cli/smtpclt-send

work=$(mktemp -d /tmp/smtpclt-turns-XXXXXX)
cleanup() {
    stop_smtp_sink
    rm -rf "$work"
}
trap cleanup EXIT
start_smtp_sink

body=$work/body.txt
printf 'A small message for the benchmark.\nSecond line.\n' >"$body"
eml=$work/small.eml
printf 'From: a@example.com\r\nTo: b@example.com\r\nSubject: bench\r\n\r\nA small message for the benchmark.\r\nSecond line.\r\n' >"$eml"
helo=bench.localhost

# One command per tool, run by bash -c with $1 = the relay's port.
tools=(smtpclt-send curl)
declare -A cmd
cmd[smtpclt-send]="\"$ours\" -s 127.0.0.1 -p \$1 --helo $helo -f a@example.com -t b@example.com -S bench --body-file \"$body\""
cmd[curl]="curl -s --url smtp://127.0.0.1:\$1/$helo --mail-from a@example.com --mail-rcpt b@example.com -T \"$eml\" -o /dev/null"
if command -v swaks >/dev/null; then
    tools+=(swaks)
    cmd[swaks]="swaks -S -s 127.0.0.1 -p \$1 --helo $helo -f a@example.com -t b@example.com --header 'Subject: bench' --body \"$body\""
fi
if command -v msmtp >/dev/null; then
    tools+=(msmtp)
    cmd[msmtp]="msmtp --host=127.0.0.1 --port=\$1 --domain=$helo --auth=off --tls=off --from=a@example.com b@example.com <\"$eml\""
fi

args=()
for tool in "${tools[@]}"; do args+=("$tool" "${cmd[$tool]}"); done
PYTHONPATH=bench "$py" - "$sink_port" "$messages" "$delay" "${args[@]}" <<'PY'
import asyncio, statistics, sys
from delay_relay import Relay

sink_port, messages, delay = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000
tools = list(zip(sys.argv[4::2], sys.argv[5::2]))


async def main():
    relay = Relay(sink_port, delay)
    await relay.start()
    rows = []
    for name, command in tools:
        walls, turns = [], []
        for _ in range(messages):
            wall, session_turns = await relay.run(name, command)
            walls.append(wall)
            turns += session_turns
        rows.append((name, statistics.median(turns), statistics.median(walls)))
    relay.close()
    print(f"round trip {2 * delay * 1000:.0f} ms, {messages} messages per tool, medians")
    print(f"{'tool':<14}{'turns':>6}{'wall ms':>10}")
    for name, t, wall in rows:
        print(f"{name:<14}{t:>6.0f}{wall * 1000:>10.1f}")
    ours = rows[0][2]
    for name, _, wall in rows[1:]:
        print(f"smtpclt-send / {name} wall: {ours / wall:.2f}x")


asyncio.run(main())
PY
