#!/usr/bin/env bash
# Checks formatting (clang-format) and naming plus the bug-prone checks
# (clang-tidy, .clang-tidy) of every C++ source file, tests and benchmarks
# included. Exits non-zero at the first file that breaks a rule, naming
# file:line.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/packages.sh
ensure_packages clang-format clang-tidy build-essential cmake libgtest-dev libgmock-dev libbenchmark-dev \
  qt6-base-dev libssl-dev pkg-config libidn2-dev

mapfile -t sources < <(git ls-files '*.h' '*.cpp')

# Formatting: clang-format names the first line that differs.
for f in "${sources[@]}"; do
  clang-format --dry-run --Werror "$f"
done

# Names the project no longer uses: type prefixes and the old error numbers.
if git grep -nE '\b[TE]Id[A-Z]|\bTfrm|\bId_[A-Z]|^\s*(class|struct|enum( class)?|using) T[A-Z][a-z]\w*\b' \
  -- '*.h' '*.cpp'; then
  echo "lint: an old-style name (prefix T, TId, EId or Id_) is left" >&2
  exit 1
fi

# Members end in an underscore, without the old "f_" in front.
if git grep -nE '\bf_[a-z]' -- '*.h' '*.cpp'; then
  echo "lint: an old-style member name (f_...) is left" >&2
  exit 1
fi

# Transports connect, close and report; nothing is a "handler" any more.
if git grep -nE 'Handler' -- '*.h' '*.cpp' | grep -v 'qInstallMessageHandler\|QtMessageHandler'; then
  echo "lint: an old-style name (Handler) is left" >&2
  exit 1
fi

# Naming and bug-prone checks need the compile commands of every target.
build=${LINT_BUILD_DIR:-build/lint}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSMTPCLT_TESTS=ON -DSMTPCLT_BENCH=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# Support files are compiled into several tests: check each file once.
/usr/bin/python3 - "$build/compile_commands.json" "$build/lint_db" <<'PY'
import json, os, sys
seen, out = set(), []
for entry in json.load(open(sys.argv[1])):
    if entry["file"] in seen or "/build/" in entry["file"]:
        continue
    seen.add(entry["file"])
    out.append(entry)
os.makedirs(sys.argv[2], exist_ok=True)
json.dump(out, open(os.path.join(sys.argv[2], "compile_commands.json"), "w"))
PY
mapfile -t units < <(/usr/bin/python3 -c 'import json,sys; print("\n".join(e["file"] for e in json.load(open(sys.argv[1]))))' \
  "$build/lint_db/compile_commands.json")
# Two at a time; xargs stops at the first file with a finding (exit 255).
printf '%s\n' "${units[@]}" |
  xargs -P "$(nproc)" -I{} sh -c 'clang-tidy --quiet -p "$0" "$1" 2>/dev/null || exit 255' "$build/lint_db" {}
echo "lint: clean"
