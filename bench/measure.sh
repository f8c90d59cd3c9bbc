# Sourced by the benchmarks: one run under /usr/bin/time -v (Debian's time).
#
#   measure CMD [ARG]...   runs the command with its output to /dev/null and
#                          sets wall (s), cpu (s) and rss (peak KiB); uses
#                          $work for its notes, prints the notes and exits
#                          when the command fails
#   mib KIB                KiB as MiB with one decimal

measure() {
    local start=$EPOCHREALTIME
    if ! /usr/bin/time -v "$@" >/dev/null 2>"$work/time.txt"; then
        echo "failed: $*" >&2
        cat "$work/time.txt" >&2
        exit 1
    fi
    # Finer than time's hundredths of a second.
    wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }')
    cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$work/time.txt")
    rss=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt")
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
