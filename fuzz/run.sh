#!/usr/bin/env bash
# Runs fuzz targets of a "fuzz" preset build for SECONDS each, one after another, from the seed
# corpus that make_corpus.sh builds. Each target starts from the same seed (-seed), so a run
# repeats the same mutations; what a run adds to the corpus is thrown away with it unless
# KIVEXT_FUZZ_CORPUS names a directory to keep it in. Inputs that fail are kept in
# BUILD_DIR/fuzz/artifacts. Exits non-zero when any target fails.
#
# Usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]   (default: every target)
# Environment: KIVEXT_FUZZ_SEED (default 1), KIVEXT_FUZZ_CORPUS, KIVEXT_FUZZ_TMPDIR (where the
# targets make their scratch directories; default a tmpfs at /dev/shm when there is one, else
# /tmp: on a disk each save's rename waits for the file system's journal).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run.sh BUILD_DIR SECONDS [TARGET...]}
seconds=${2:?usage: run.sh BUILD_DIR SECONDS [TARGET...]}
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_decode fuzz_json_reader fuzz_todo_session fuzz_store_file fuzz_tool_args
  fuzz_mcp_bridge fuzz_mcp_http)
fi

scratch=${KIVEXT_FUZZ_TMPDIR:-}
if [ -z "$scratch" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=/dev/shm; else scratch=/tmp; fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kivext-fuzz-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
seeds="$work/seeds"
"$here/make_corpus.sh" "$seeds"
artifacts="$build/fuzz/artifacts"
mkdir -p "$artifacts"

failed=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/$t"
  corpus=${KIVEXT_FUZZ_CORPUS:+$KIVEXT_FUZZ_CORPUS/$t}
  corpus=${corpus:-$work/corpus/$t}
  mkdir -p "$corpus"
  args=(-seed="${KIVEXT_FUZZ_SEED:-1}" -max_total_time="$seconds" -max_len=4096 -timeout=30
        -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$artifacts/$t-")
  if [ -f "$here/$t.dict" ]; then args+=(-dict="$here/$t.dict"); fi
  echo "== $t for ${seconds}s"
  log="$work/$t.log"
  if TMPDIR="$scratch" "$bin" "${args[@]}" "$corpus" "$seeds/$t" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
  else
    tail -n 60 "$log"
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
