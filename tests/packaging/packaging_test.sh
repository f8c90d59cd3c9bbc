#!/usr/bin/env bash
# Installs the build into a scratch root and checks what lands there (desktop
# entry, manual pages, bash completion against the real --help), then builds
# the Debian packages (smtpclt and smtpclt-mta) in a scratch folder, runs
# lintian on each, unpacks them and runs the senders from them.
# Usage: packaging_test.sh BUILD_DIR VERSION WITH_WINDOW(0|1) CMAKE CPACK
set -euo pipefail

build=$1 version=$2 with_window=$3 cmake=$4 cpack=$5

scratch=$(mktemp -d /tmp/smtpclt-packaging.XXXXXX)
manifest=$build/install_manifest.txt
manifest_existed=0
[ -e "$manifest" ] && manifest_existed=1
cleanup() {
  rm -rf "$scratch"
  # cmake --install leaves its list of files in the build folder.
  [ "$manifest_existed" = 1 ] || rm -f "$manifest"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- Install ---------------------------------------------------------------
root=$scratch/root
if ! DESTDIR=$root "$cmake" --install "$build" --prefix /usr >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi

man_page=usr/share/man/man1/smtpclt-send.1.gz
sendmail_man_page=usr/share/man/man1/smtpclt-sendmail.1.gz
completion=usr/share/bash-completion/completions/smtpclt-send
desktop=usr/share/applications/smtpclt.desktop
icon=usr/share/icons/hicolor/scalable/apps/smtpclt.svg
window_man_page=usr/share/man/man1/smtpclt.1.gz
window_files=(usr/bin/smtpclt "$desktop" "$icon" "$window_man_page")

# The files of a root: the sender always, the window's only when it is built.
check_files() {
  local where=$1 f
  [ -x "$where/usr/bin/smtpclt-send" ] || fail "$where: usr/bin/smtpclt-send missing or not executable"
  [ -x "$where/usr/bin/smtpclt-sendmail" ] || fail "$where: usr/bin/smtpclt-sendmail missing or not executable"
  for f in "$man_page" "$sendmail_man_page" "$completion" usr/share/doc/smtpclt/copyright \
    usr/share/doc/smtpclt/changelog.gz; do
    [ -s "$where/$f" ] || fail "$where: $f missing"
  done
  for f in "${window_files[@]}"; do
    if [ "$with_window" = 1 ]; then
      [ -s "$where/$f" ] || fail "$where: $f missing"
    elif [ -e "$where/$f" ]; then
      fail "$where: $f installed without the window"
    fi
  done
}
check_files "$root"

send=$root/usr/bin/smtpclt-send
help=$("$send" --help)
# The option list of --help: each option's line starts "  -x, --name" or
# "      --name"; the lines that go on start further right.
mapfile -t long_options < <(printf '%s\n' "$help" |
  sed -nE 's/^(  -[[:alnum:]], |      )(--[a-z][a-z0-9-]*).*/\2/p' | sort -u)
mapfile -t short_options < <(printf '%s\n' "$help" | sed -nE 's/^  (-[[:alnum:]]), --.*/\1/p' | sort -u)
# grep without -q reads all it is given: under pipefail, the early exit of -q
# could end printf with SIGPIPE and fail a check that held.
if ! printf '%s\n' "${long_options[@]}" | grep -x -- --help >/dev/null; then
  fail "found no option list in --help (layout changed?)"
fi

# --- Desktop entry and icon --------------------------------------------------
if [ "$with_window" = 1 ]; then
  out=$(desktop-file-validate "$root/$desktop" 2>&1) || fail "desktop-file-validate failed"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  grep -qx 'Name=SMTP Client' "$root/$desktop" || fail "desktop entry: Name is not 'SMTP Client'"
  grep -qx 'Exec=smtpclt' "$root/$desktop" || fail "desktop entry: Exec is not the installed smtpclt"
  # The entry names the icon by the file's name in the theme.
  grep -qx 'Icon=smtpclt' "$root/$desktop" || fail "desktop entry: Icon does not name smtpclt.svg"
  /usr/bin/python3 -c '
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
sys.exit(0 if root.tag == "{http://www.w3.org/2000/svg}svg" else 1)' "$root/$icon" ||
    fail "icon is not an SVG document"
fi

# --- Manual page -------------------------------------------------------------
warnings=$(MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$root/$man_page" 2>&1 >/dev/null) ||
  fail "man could not format the page"
[ -z "$warnings" ] || fail "man --warnings: $warnings"
# Wide, so no option name is split over two lines.
man_text=$(MANWIDTH=200 man -E UTF-8 -l "$root/$man_page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' ENVIRONMENT FILES EXAMPLES; do
  grep -qx "$section" <<<"$man_text" || fail "manual page: no $section section"
done
# The page's OPTIONS section has an entry for every option of --help, short
# and long, and --help knows every option the page has an entry for (-i and
# -oi, which sendmail's callers pass, it names under --raw).
man_entries=$(gzip -dc "$root/$man_page" | sed -n '/^\.SH OPTIONS/,/^\.SH /p' |
  sed -n '/^\.TP/{n;p}' | grep -oE '\\-(\\-)?[[:alnum:]][[:alnum:]\\-]*' | sed 's/\\-/-/g' | sort -u)
for opt in "${long_options[@]}" "${short_options[@]}"; do
  grep -qx -- "$opt" <<<"$man_entries" || fail "manual page has no entry for $opt"
done
while read -r opt; do
  printf '%s\n' "${long_options[@]}" "${short_options[@]}" | grep -x -- "$opt" >/dev/null ||
    grep -qE -- "(^|[^[:alnum:]-])$opt([^[:alnum:]-]|$)" <<<"$help" ||
    fail "manual page has an entry for $opt, which --help does not know"
done <<<"$man_entries"
# Every exit status the program documents in --help.
for status in $(sed -n '/^Exit status/,$p' <<<"$help" | grep -oE '\b(6[4-9]|7[0-8])\b' | sort -u); do
  grep -qE "^ +$status +[A-Z]" <<<"$man_text" || fail "manual page: exit status $status not described"
done

# The other pages: each formats cleanly, and smtpclt-sendmail's names every
# option of its --help (short and long).
man_pages=("$sendmail_man_page")
[ "$with_window" = 1 ] && man_pages+=("$window_man_page")
for page in "${man_pages[@]}"; do
  warnings=$(MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$root/$page" 2>&1 >/dev/null) ||
    fail "man could not format $page"
  [ -z "$warnings" ] || fail "man --warnings $page: $warnings"
done
sendmail_help=$("$root/usr/bin/smtpclt-sendmail" --help)
sendmail_man=$(MANWIDTH=200 man -E UTF-8 -l "$root/$sendmail_man_page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' FILES EXAMPLES; do
  grep -qx "$section" <<<"$sendmail_man" || fail "smtpclt-sendmail manual page: no $section section"
done
mapfile -t sendmail_options < <(printf '%s\n' "$sendmail_help" | grep -E '^ +-' |
  grep -oE '(^|[ ,])--?[[:alnum:]][[:alnum:]-]*' | sed -E 's/^[ ,]//' | sort -u)
[ "${#sendmail_options[@]}" -gt 10 ] || fail "found no option list in smtpclt-sendmail --help"
for opt in "${sendmail_options[@]}"; do
  grep -qE -- "(^|[^[:alnum:]-])$opt([^[:alnum:]-]|$)" <<<"$sendmail_man" ||
    fail "smtpclt-sendmail manual page does not mention $opt"
done
for status in $(sed -n '/^Exit status/,$p' <<<"$sendmail_help" | grep -oE '\b(6[4-9]|7[0-8])\b' | sort -u); do
  grep -qE "^ +$status +[A-Z]" <<<"$sendmail_man" || fail "smtpclt-sendmail manual page: exit status $status not described"
done

# --- Bash completion ---------------------------------------------------------
# Completes a command line (words split at blanks; a trailing blank starts a
# new word) in a clean shell and prints the candidates, one a line.
complete_line() {
  (cd "$scratch/files" && HOME=$scratch/home XDG_CONFIG_HOME=${xdg-} bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_LINE=$2
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _smtpclt_send smtpclt-send "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/$completion" "$1")
}
# The sorted candidates, joined with blanks.
candidates() { complete_line "$1" | sed '/^$/d' | sort | paste -sd' ' -; }

mkdir -p "$scratch/files" "$scratch/home/.config/smtpclt" "$scratch/xdg/smtpclt"
touch "$scratch/files/notes.txt"
xdg=""
offered=$(complete_line 'smtpclt-send -')
for opt in "${long_options[@]}" "${short_options[@]}"; do
  grep -qx -- "$opt" <<<"$offered" || fail "completion does not offer $opt"
done
while read -r opt; do
  printf '%s\n' "${long_options[@]}" "${short_options[@]}" | grep -x -- "$opt" >/dev/null ||
    fail "completion offers $opt, which --help does not list"
done < <(sed '/^$/d' <<<"$offered")
# Options whose --help lists their values (--tls none|starttls|implicit):
# exactly those values are offered.
while read -r opt values; do
  want=$(tr '|' '\n' <<<"$values" | sort | paste -sd' ' -)
  got=$(candidates "smtpclt-send $opt ")
  [ "$got" = "$want" ] || fail "completion of $opt: '$got', want '$want'"
  got=$(candidates "smtpclt-send $opt=")
  [ "$got" = "$want" ] || fail "completion of $opt=: '$got', want '$want'"
done < <(printf '%s\n' "$help" | sed -nE 's/^ +(-[[:alnum:]], +)?(--[a-z0-9-]+) ([a-z0-9]+(\|[a-z0-9]+)+)( .*)?$/\2 \3/p')
# Options that take a file complete file names.
while read -r opt; do
  got=$(candidates "smtpclt-send $opt n")
  [ "$got" = notes.txt ] || fail "completion of $opt: '$got', want file names"
done < <(printf '%s\n' "$help" | sed -nE 's/^ +(-[[:alnum:]], +)?(--[a-z0-9-]+) \[?FILE\b.*/\2/p')

# Account names come from the accounts file: $XDG_CONFIG_HOME's, else
# ~/.config's, else the one given with --config.
printf 'default = work\n\n[account work]\nhost = a.example.org\n[account home]\nport = 587\n' \
  >"$scratch/xdg/smtpclt/accounts.conf"
printf '[account only-home-config]\n' >"$scratch/home/.config/smtpclt/accounts.conf"
printf '# other\n  [account  other ]\n[server x]\n' >"$scratch/files/other.conf"
accounts_cases=(
  # XDG_CONFIG_HOME | command line | candidates
  "$scratch/xdg|smtpclt-send --account |home work"
  "$scratch/xdg|smtpclt-send --account w|work"
  "|smtpclt-send --account |only-home-config"
  "$scratch/xdg|smtpclt-send --config other.conf --account |other"
  "$scratch/xdg|smtpclt-send --config=other.conf --account=|other"
  "$scratch/xdg|smtpclt-send --config missing.conf --account |"
)
for case in "${accounts_cases[@]}"; do
  IFS='|' read -r xdg line want <<<"$case"
  got=$(candidates "$line")
  [ "$got" = "$want" ] || fail "completion of '$line' (XDG_CONFIG_HOME=$xdg): '$got', want '$want'"
done
xdg=""

# smtpclt-sendmail's completion offers every option of its --help, and the
# values -B lists there.
sendmail_completion=usr/share/bash-completion/completions/smtpclt-sendmail
if [ -s "$root/$sendmail_completion" ]; then
  sendmail_offered=$(cd "$scratch/files" && HOME=$scratch/home bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_WORDS=(smtpclt-sendmail "$2"); COMP_CWORD=1; COMP_LINE="smtpclt-sendmail $2"; COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _smtpclt_sendmail smtpclt-sendmail "$2" smtpclt-sendmail 2>/dev/null
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/$sendmail_completion" -)
  for opt in "${sendmail_options[@]}"; do
    grep -qx -- "$opt" <<<"$sendmail_offered" || fail "smtpclt-sendmail completion does not offer $opt"
  done
  got=$(cd "$scratch/files" && HOME=$scratch/home bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_WORDS=(smtpclt-sendmail -B ""); COMP_CWORD=2; COMP_LINE="smtpclt-sendmail -B "; COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _smtpclt_sendmail smtpclt-sendmail "" -B 2>/dev/null
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/$sendmail_completion" | sort | paste -sd' ' -)
  [ "$got" = "7BIT 8BITMIME" ] || fail "smtpclt-sendmail completion of -B: '$got'"
else
  fail "$sendmail_completion missing"
fi

# --- Debian package ----------------------------------------------------------
pack=$scratch/pack
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$pack" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
debs=("$pack"/smtpclt_*.deb)
mta_debs=("$pack"/smtpclt-mta_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ] || [ ${#mta_debs[@]} -ne 1 ] || [ ! -f "${mta_debs[0]}" ]; then
  ls -R "$pack" >&2
  echo "FAIL: cpack made no single smtpclt_*.deb and smtpclt-mta_*.deb" >&2
  exit 1
fi
deb=${debs[0]}
mta_deb=${mta_debs[0]}

# Debian's own checker finds no error and no warning in either package.
for package in "$deb" "$mta_deb"; do
  if ! lint=$(lintian --no-tag-display-limit "$package" 2>&1); then
    fail "lintian $(basename "$package") failed: $lint"
  elif grep -E '^[EW]: ' <<<"$lint" >&2; then
    fail "lintian $(basename "$package"): errors or warnings above"
  fi
done

# The second package: sendmail's names, one agent at a time.
mta_field() { dpkg-deb -f "$mta_deb" "$1"; }
[ "$(mta_field Package)" = smtpclt-mta ] || fail "smtpclt-mta Package: '$(mta_field Package)'"
[ "$(mta_field Depends)" = "smtpclt (= $version)" ] || fail "smtpclt-mta Depends: '$(mta_field Depends)'"
for f in Provides Conflicts Replaces; do
  [ "$(mta_field $f)" = mail-transport-agent ] || fail "smtpclt-mta $f: '$(mta_field $f)'"
done
mta_files=$(dpkg-deb -c "$mta_deb")
for link in './usr/sbin/sendmail -> ../bin/smtpclt-sendmail' './usr/lib/sendmail -> ../sbin/sendmail' \
  './usr/share/man/man8/sendmail.8.gz -> ../man1/smtpclt-sendmail.1.gz'; do
  grep -qF -- "$link" <<<"$mta_files" || fail "smtpclt-mta lacks the link $link"
done

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = smtpclt ] || fail "Package: '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version: '$(field Version)', want '$version'"
[ "$(field Section)" = mail ] || fail "Section: '$(field Section)'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: '$(field Maintainer)'"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
# dpkg-shlibdeps names Debian packages: "libssl3 (>= 3.0.0), libc6 (>= 2.34)".
IFS=',' read -ra depends_list <<<"$depends"
for dep in "${depends_list[@]}"; do
  dep=${dep# }
  [[ $dep =~ ^[a-z0-9][a-z0-9.+-]+(:[a-z0-9]+)?(\ \((<<|<=|=|>=|>>)\ [^\)]+\))?(\ \|\ .*)?$ ]] ||
    fail "Depends: '$dep' is not a Debian package name"
done
want_depends=(libc6 libssl3 libidn2-0)
[ "$with_window" = 1 ] && want_depends+=(libqt6widgets6)
for pkg in "${want_depends[@]}"; do
  grep -qE "(^|, )$pkg( |,|$)" <<<"$depends" || fail "Depends lacks $pkg: '$depends'"
done
# Every file belongs to root and no file or folder is writable by others.
while read -r mode owner _ _ _ path _; do
  [ "$owner" = root/root ] || fail "package: $path owned by $owner"
  if [[ $mode == ?????w???? || $mode == ????????w? ]]; then
    fail "package: $path is writable by group or others ($mode)"
  fi
done < <(dpkg-deb -c "$deb")

unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
check_files "$unpacked"
packed_send=$unpacked/usr/bin/smtpclt-send
got=$("$packed_send" --version) || fail "--version of the packaged sender failed"
[ "$got" = "smtpclt-send $version" ] || fail "--version: '$got', want 'smtpclt-send $version'"
if dry=$("$packed_send" --dry-run -f a@example.org -t b@example.org -S hi --body x </dev/null); then
  for line in 'From: a@example.org' 'To: b@example.org' 'Subject: hi' 'x'; do
    grep -qxF "$line"$'\r' <<<"$dry" || fail "--dry-run of the packaged sender: no line '$line'"
  done
else
  fail "--dry-run of the packaged sender exited with $?"
fi

got=$("$unpacked/usr/bin/smtpclt-sendmail" --version) || fail "--version of the packaged sendmail failed"
[ "$got" = "smtpclt-sendmail $version" ] || fail "--version: '$got', want 'smtpclt-sendmail $version'"
# Through the link of the second package, as programs call it.
dpkg-deb -x "$mta_deb" "$unpacked"
printf 'default = a\n[account a]\nhost = 127.0.0.1\nfrom = a@example.org\n' >"$scratch/accounts.conf"
if dry=$(printf 'Subject: s\n\nx\n' | "$unpacked/usr/sbin/sendmail" --config "$scratch/accounts.conf" --dry-run -i root); then
  for line in 'From: a@example.org' 'Subject: s' 'x'; do
    grep -qxF "$line"$'\r' <<<"$dry" || fail "--dry-run of the packaged sendmail link: no line '$line'"
  done
else
  fail "--dry-run of the packaged sendmail link exited with $?"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "packaging: install, manual page, completion and package checked"
