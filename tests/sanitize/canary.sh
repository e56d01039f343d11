#!/usr/bin/env bash
# canary.sh FAULT WANT PROGRAM [LAUNCHER...]: runs the canary program with the
# planted FAULT, its sanitizers' reports going to a folder of its own, and
# checks that a report was written and holds WANT.
set -uo pipefail
fault=$1 want=$2
shift 2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ASAN_OPTIONS="log_path=$dir/asan:detect_leaks=0" UBSAN_OPTIONS="log_path=$dir/ubsan" \
  TSAN_OPTIONS="log_path=$dir/tsan" "$@" "$fault" >/dev/null 2>&1
if ! cat "$dir"/* 2>/dev/null | grep -q -- "$want"; then
  echo "canary: the planted $fault gave no report holding '$want'; reports: $(ls "$dir")" >&2
  cat "$dir"/* 2>/dev/null | head -n 20 >&2
  exit 1
fi
echo "canary: the planted $fault was reported ($want)"
