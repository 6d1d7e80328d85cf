#!/usr/bin/env bash
# Builds the seed corpus of every fuzz target under OUT, one directory per target, from the
# project's own material: the host frames of the golden transcripts, the JSONTestSuite files,
# the JSON texts of the todo unit tests' tables, and the small seeds committed in fuzz/seeds/.
# Usage: fuzz/make_corpus.sh OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: make_corpus.sh OUT}
suite="$root/testdata/JSONTestSuite/test_parsing"
todo="$root/examples/extensions/todo"

targets=(fuzz_decode fuzz_json_reader fuzz_todo_session fuzz_store_file fuzz_tool_args
  fuzz_mcp_bridge fuzz_mcp_http)
for t in "${targets[@]}"; do
  mkdir -p "$out/$t"
  if [ -d "$root/fuzz/seeds/$t" ]; then cp "$root/fuzz/seeds/$t"/* "$out/$t"/; fi
done

# Every JSON text the parser suite has, for the targets that read JSON.
for t in fuzz_decode fuzz_json_reader fuzz_store_file; do
  cp "$suite"/* "$out/$t"/
done

# The host's side of each golden transcript ("> " lines): one session per transcript, and each
# frame alone for the codec.
for tr in "$root"/tests/golden/*.transcript; do
  name=$(basename "$tr" .transcript)
  sed -n 's/^> //p' "$tr" > "$out/fuzz_todo_session/golden_$name"
  i=0
  while IFS= read -r line; do
    printf '%s' "$line" > "$out/fuzz_decode/golden_${name}_$i"
    i=$((i + 1))
  done < "$out/fuzz_todo_session/golden_$name"
done

# The raw string literals R"(...)" of the store's and the tool's unit tests: file contents for
# the store file, arguments for the tool (after the byte that picks browse mode).
extract() {  # extract FILE DIR NAME [PREFIX]: each literal in a file DIR/NAME_NNN
  DIR=$2 NAME=$3 PREFIX=${4:-} perl -0777 -ne '
    my $i = 0;
    while (/R"\((.*?)\)"/gs) {
      my $path = sprintf("%s/%s_%03d", $ENV{DIR}, $ENV{NAME}, $i++);
      open(my $f, ">", $path) or die "$path: $!";
      print $f $ENV{PREFIX}, $1;
      close $f;
    }' "$1"
}
# The tool's first byte picks the panel's mode (byte % 3) and the cursor (byte / 3 % 4): "c"
# gives browse mode with the cursor on the second todo.
extract "$todo/store_file_test.cpp" "$out/fuzz_store_file" tables_store_file
extract "$todo/store_test.cpp" "$out/fuzz_store_file" tables_store
extract "$todo/tool_args_test.cpp" "$out/fuzz_tool_args" tables_tool_args c
extract "$todo/tool_test.cpp" "$out/fuzz_tool_args" tables_tool c
