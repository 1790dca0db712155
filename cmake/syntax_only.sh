#!/bin/sh
# Compiler launcher of the benchmark compile check: runs the compile command with -fsyntax-only (the
# dependency file is still written) and leaves an empty object behind, so Ninja sees the step done and
# repeats it only when a source or header changes. The objects are never linked.
out=""
prev=""
for a in "$@"; do
  if [ "$prev" = "-o" ]; then out=$a; fi
  prev=$a
done
"$@" -fsyntax-only || exit $?
if [ -n "$out" ]; then : > "$out"; fi
