#!/usr/bin/env bash
# The README's command-line examples, run as pasted at the top of the repository: every line of
# its ```sh blocks, in a folder of its own whose build/bin/ is this build's and whose sample/ is
# the repository's. A line must hold one plain command: no [optional] parts, no x|y choices.
# Usage: readme_examples_test.sh SOURCE_FOLDER BIN_FOLDER
set -euo pipefail
source=$1 bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What is checked here is that the examples run, not memory: the sanitizer build's leak
# report at exit belongs to the programs' own tests.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
fail() { echo "readme_examples_test: $*" >&2; exit 1; }

mkdir "$work/build"
ln -s "$bin" "$work/build/bin"
ln -s "$source/sample" "$work/sample"
awk '/^```sh$/ { on = 1; next } /^```/ { on = 0 } on' "$source/README.md" >"$work/examples"
[ "$(wc -l <"$work/examples")" -ge 3 ] || fail "the README shows fewer than 3 command-line examples"

cd "$work"
count=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  [[ $line == build/bin/latentra-cli\ * ]] || fail "an example that is not build/bin/latentra-cli: $line"
  [[ $line != *[\[\]]* ]] || fail "brackets in an example: $line"
  # A bar is a pipe between two commands, never a choice inside one.
  [[ ! $line =~ [^\ ]\|[^\ ] ]] || fail "a choice (x|y) in an example: $line"
  if ! bash -o pipefail -c "$line" >out.log 2>&1; then
    cat out.log >&2
    fail "this example fails: $line"
  fi
  # Every file an example names after -o, --output or --reveal exists and is not empty.
  read -ra words <<<"$line"
  for ((i = 0; i + 1 < ${#words[@]}; i++)); do
    case ${words[i]} in
      -o | --output | --reveal)
        file=${words[i + 1]}
        [ "$file" = - ] || [ -s "$file" ] || fail "'$line' wrote no $file"
        ;;
    esac
  done
  count=$((count + 1))
done <"$work/examples"
echo "readme_examples_test: $count examples ran"
