#!/usr/bin/env bash
# Builds korvane.exe twice from the same commit, in two folders of different names and
# depths, one after the other with other time zones and locales, and checks that the
# programs and their SPDX files are byte-identical. Only the korvane target is built, so
# a cold run costs four builds of the updater alone.
#
#   scripts/check_reproducible.sh [linux] [windows]   # default: both
#
# The commit is HEAD, or the working tree's tracked files when they have changes
# (git stash create makes a commit of them without touching the tree or the stash); a
# tree without git is copied as it is, with SOURCE_DATE_EPOCH (default 0) as its time.
# KORVANE_BUILD_ROOT (default build/) holds the two trees under reproducible/;
# KORVANE_THIRD_PARTY the Windows third-party cache (default build/third_party);
# KORVANE_THIRD_PARTY_SECOND another copy of it, in another folder, for the second build.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
JOBS="${JOBS:-2}"
BUILD_ROOT="${KORVANE_BUILD_ROOT:-build}"
case "$BUILD_ROOT" in /*) ;; *) BUILD_ROOT="$ROOT/$BUILD_ROOT" ;; esac
THIRD_PARTY="${KORVANE_THIRD_PARTY:-$ROOT/build/third_party}"
THIRD_PARTY_SECOND="${KORVANE_THIRD_PARTY_SECOND:-$THIRD_PARTY}"
WORK="$BUILD_ROOT/reproducible"
[ $# -gt 0 ] || set -- linux windows

say() { echo "check_reproducible: $*"; }
fail() { echo "check_reproducible: $*" >&2; exit 1; }

# A tree without git (an unpacked release tarball) is copied as it is, minus its builds.
if git rev-parse --git-dir >/dev/null 2>&1; then
  commit="$(git stash create)"
  [ -n "$commit" ] || commit="$(git rev-parse HEAD)"
  epoch="$(git log -1 --format=%ct "$commit")"
else
  commit=unknown
  epoch="${SOURCE_DATE_EPOCH:-0}"
fi
say "commit $commit (time $epoch)"

# Two places that share nothing of their paths but the work folder.
FIRST="$WORK/a/tree"
SECOND="$WORK/second-place/deeper/korvane-tree"
rm -rf "$WORK"
for tree in "$FIRST" "$SECOND"; do
  mkdir -p "$tree"
  if [ "$commit" = unknown ]; then
    tar -c --exclude=./build . | tar -x -C "$tree"
  else
    git archive "$commit" | tar -x -C "$tree"
  fi
done

# build TREE PRESET TZ LOCALE CACHE: configures and builds the korvane target in
# TREE/build/PRESET (CACHE: the Windows third-party cache).
build() {
  local tree="$1" preset="$2" zone="$3" locale="$4" cache="$5"
  local extra=()
  [ "$preset" = windows ] && extra=(-DKORVANE_WIN64_DEPS="$cache/win64")
  (
    cd "$tree"
    export SOURCE_DATE_EPOCH="$epoch" TZ="$zone" LC_ALL="$locale"
    cmake --preset "$preset" -DKORVANE_COMMIT="$commit" \
      -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF "${extra[@]}" >/dev/null &&
      cmake --build "build/$preset" -j"$JOBS" --target korvane >/dev/null
  )
}

# compare PRESET FILE: the two builds' FILE must be the same bytes.
compare() {
  local preset="$1" name="$2"
  local one="$FIRST/build/$preset/src/updater/$name" two="$SECOND/build/$preset/src/updater/$name"
  [ -f "$one" ] && [ -f "$two" ] || fail "$preset: $name missing after the build"
  if cmp -s "$one" "$two"; then
    say "$preset: $name identical, $(stat -c %s "$one") bytes, sha256 $(sha256sum "$one" | cut -c1-16)…"
    return 0
  fi
  echo "check_reproducible: $preset: $name differs ($(cmp -l "$one" "$two" | wc -l) bytes):" >&2
  case "$name" in
    *.json) diff "$one" "$two" | head -n 20 >&2 ;;
    # The sections the differences fall in say where to look (.rsrc, .debug_str, ...).
    *) cmp -l "$one" "$two" | awk '{print $1 - 1}' | python3 -c '
import subprocess, sys
sections = []
for line in subprocess.run(["objdump", "-h", sys.argv[1]], capture_output=True, text=True).stdout.splitlines():
    fields = line.split()
    if len(fields) >= 6 and fields[0].isdigit():
        sections.append((fields[1], int(fields[5], 16), int(fields[2], 16)))
counts = {}
for offset in map(int, sys.stdin):
    name = next((n for n, start, size in sections if start <= offset < start + size), "headers or no section")
    counts[name] = counts.get(name, 0) + 1
for name, count in sorted(counts.items(), key=lambda item: -item[1]):
    print(f"  {count} bytes in {name}")
' "$one" >&2 ;;
  esac
  return 1
}

failed=0
for preset in "$@"; do
  case "$preset" in linux|windows) ;; *) fail "unknown platform $preset (linux or windows)" ;; esac
  start=$SECONDS
  build "$FIRST" "$preset" UTC C.UTF-8 "$THIRD_PARTY" || fail "$preset: first build failed"
  build "$SECOND" "$preset" Pacific/Auckland C "$THIRD_PARTY_SECOND" || fail "$preset: second build failed"
  say "$preset: built twice in $((SECONDS - start)) s"
  compare "$preset" korvane.exe || failed=1
  compare "$preset" korvane.spdx.json || failed=1
done
[ "$failed" = 0 ] || fail "the two builds differ (trees kept in $WORK)"
rm -rf "$WORK"
say "every build reproduced byte for byte"
