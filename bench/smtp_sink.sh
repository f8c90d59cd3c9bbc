# Sourced by the benchmarks: Postfix's smtp-sink on a free loopback port.
#
#   start_smtp_sink     installs postfix when smtp-sink is missing (its own
#                       daemon is never started), starts the sink, waits until
#                       it listens; sets sink_port and sink_pid
#   stop_smtp_sink      stops it

start_smtp_sink() {
    local py=/usr/bin/python3
    if ! command -v smtp-sink >/dev/null; then
        # No configuration, and invoke-rc.d refused for the time of the install.
        export DEBIAN_FRONTEND=noninteractive
        echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
        local guard=
        if [ ! -e /usr/sbin/policy-rc.d ]; then
            printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
            chmod +x /usr/sbin/policy-rc.d
            guard=1
        fi
        apt-get install -y -qq postfix >/dev/null
        [ -n "$guard" ] && rm -f /usr/sbin/policy-rc.d
    fi
    sink_port=$("$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    # -u drops to the postfix user; backlog 64.
    smtp-sink -u postfix 127.0.0.1:"$sink_port" 64 &
    sink_pid=$!
    local _
    for _ in $(seq 50); do
        "$py" -c "import socket; socket.create_connection(('127.0.0.1',$sink_port),1).close()" 2>/dev/null && break
        sleep 0.1
    done
}

stop_smtp_sink() {
    if [ -n "${sink_pid:-}" ]; then
        kill "$sink_pid" 2>/dev/null || true
        wait "$sink_pid" 2>/dev/null || true
        sink_pid=
    fi
}
