#!/usr/bin/env bash
# scripts/build-progress on a small project of its own: the whole log in the log file, on stderr
# only the steps done out of all (a tenth at a time when stderr is no terminal), the build's
# status as its own, and a failing build's error in the log.
# Usage: build_progress_test.sh SOURCE_FOLDER
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "build_progress_test: $*" >&2; exit 1; }

cd "$work"
cat >CMakeLists.txt <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(Steps LANGUAGES CXX)
foreach(i RANGE 1 12)
  file(WRITE ${CMAKE_BINARY_DIR}/step${i}.cpp "int step${i}() { return ${i}; }\n")
  list(APPEND sources ${CMAKE_BINARY_DIR}/step${i}.cpp)
endforeach()
if(BREAK)
  file(WRITE ${CMAKE_BINARY_DIR}/broken.cpp "int broken() { return undeclared_name; }\n")
  list(APPEND sources ${CMAKE_BINARY_DIR}/broken.cpp)
endif()
add_library(steps STATIC ${sources})
PROJECT
cat >CMakePresets.json <<'PRESETS'
{ "version": 6,
  "configurePresets": [ { "name": "p", "generator": "Ninja", "binaryDir": "${sourceDir}/out" } ],
  "buildPresets": [ { "name": "p", "configurePreset": "p" } ] }
PRESETS

"$source/scripts/build-progress" p log 2>progress || fail "the build failed: $(cat log)"
grep -q "Linking CXX static library" log || fail "the log lacks the build's own lines"
last=$(tail -n 1 progress)
[[ $last =~ ^build\ p:\ ([0-9]+)/([0-9]+)$ && ${BASH_REMATCH[1]} == "${BASH_REMATCH[2]}" ]] ||
  fail "the last progress line is '$last', not all steps done"
lines=$(wc -l <progress)
[ "$lines" -ge 3 ] && [ "$lines" -le 11 ] || fail "$lines progress lines for a tenth at a time: $(cat progress)"
if grep -qv '^build p: [0-9]*/[0-9]*$' progress; then fail "stderr holds more than progress: $(cat progress)"; fi

status=0
"$source/scripts/build-progress" p log -DBREAK=ON 2>progress || status=$?
[ "$status" -ne 0 ] || fail "a failing build reported success"
grep -q undeclared_name log || fail "the failing build's error is not in the log"
echo "build_progress_test: $lines progress lines, the failure's status kept"
