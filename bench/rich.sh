#!/usr/bin/env bash
# An HTML newsletter with its text made from the HTML, inline images and a
# file: smtpclt-send --dry-run beside Python's email package building the
# same tree (add_alternative, add_related, add_attachment), wall time and
# peak memory of each, best of 3.
#
#   bench/rich.sh [html-KiB [file-MiB]]     (defaults 2048 and 20)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh

html_kib=${1:-2048}
file_mib=${2:-20}
build=build/bench
py=/usr/bin/python3

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSMTPCLT_TESTS=OFF -DSMTPCLT_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target smtpclt-send >/dev/null

work=$(mktemp -d /tmp/smtpclt-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
head -c 1048576 /dev/urandom >"$work/logo.png"
head -c 524288 /dev/urandom >"$work/photo.jpg"
head -c $((file_mib * 1048576)) /dev/urandom >"$work/report.pdf"
# Paragraphs, lists and links, about html_kib KiB.
"$py" - "$work/index.html" "$html_kib" <<'PY'
import sys
path, kib = sys.argv[1], int(sys.argv[2])
block = ('<h2>News</h2><p>Caf\u00e9 &amp; more: <a href="https://example.org/a">read on</a>, '
         '<b>bold</b> words and a <img src="photo.jpg" alt="photo"> picture.</p>'
         '<ul><li>one</li><li>two <ul><li>nested</li></ul></li></ul>\n')
with open(path, "w", encoding="utf-8") as f:
    f.write('<html><body><img src="cid:logo">\n')
    f.write(block * (kib * 1024 // len(block.encode()) + 1))
    f.write("</body></html>\n")
PY

best() {  # best wall of 3, with the peak memory of that run
    local best_wall="" best_rss=""
    for _ in 1 2 3; do
        measure "$@"
        if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
            best_wall=$wall
            best_rss=$rss
        fi
    done
    wall=$best_wall
    rss=$best_rss
}

best "$build/cli/smtpclt-send" --dry-run -f news@example.com -t list@example.com -S News \
    --html-file "$work/index.html" --inline "$work/logo.png=logo" --embed-images -a "$work/report.pdf"
ours_wall=$wall
ours_rss=$rss
"$build/cli/smtpclt-send" --dry-run -f news@example.com -t list@example.com -S News \
    --html-file "$work/index.html" --inline "$work/logo.png=logo" --embed-images -a "$work/report.pdf" \
    >"$work/ours.eml" 2>/dev/null

cat >"$work/peer.py" <<'PY'
import sys, email.policy
from email.message import EmailMessage
from email.utils import make_msgid
d = sys.argv[1]
html = open(d + "/index.html", encoding="utf-8").read().replace('src="photo.jpg"', 'src="cid:photo.jpg"')
msg = EmailMessage(policy=email.policy.SMTP)
msg["From"], msg["To"], msg["Subject"] = "news@example.com", "list@example.com", "News"
msg.set_content("(text written by hand: the package makes none from HTML)")
msg.add_alternative(html, subtype="html")
related = msg.get_payload()[1]
for name, cid, sub in (("logo.png", "logo", "png"), ("photo.jpg", "photo.jpg", "jpeg")):
    related.add_related(open(d + "/" + name, "rb").read(), "image", sub, cid="<" + cid + ">", filename=name)
msg.add_attachment(open(d + "/report.pdf", "rb").read(), "application", "pdf", filename="report.pdf")
sys.stdout.buffer.write(msg.as_bytes())
PY
best "$py" "$work/peer.py" "$work"
peer_wall=$wall
peer_rss=$rss

echo "HTML $(($(stat -c %s "$work/index.html") / 1024)) KiB, images 1.5 MiB, file ${file_mib} MiB"
printf "%-28s %8s s %8s MiB peak %10s bytes\n" "smtpclt-send --dry-run" "$ours_wall" "$(mib "$ours_rss")" \
    "$(stat -c %s "$work/ours.eml")"
printf "%-28s %8s s %8s MiB peak\n" "python3 email (no text)" "$peer_wall" "$(mib "$peer_rss")"
