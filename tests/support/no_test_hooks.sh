#!/usr/bin/env bash
# The hooks that only tests and benchmarks link stay out of the programs.
# usage: no_test_hooks.sh NM TESTING_LIBRARY... -- PROGRAM...
# Each hook must show up in the testing libraries, so that a renamed hook
# cannot pass unseen. The programs must be unstripped.
set -euo pipefail
nm=$1
shift
libraries=()
while [ "$1" != -- ]; do libraries+=("$1"); shift; done
shift
hooks=(RecordedPorts RecordedPortOperations ClearRecordedPortOperations SetRecordedReadAnswer SetRecordedGrant
       SetPortClock VirtualCodecAbandonLock LockThreadAwaitsTheWindow)

defined() {  # file: the names it defines, demangled, one a line
  "$nm" -C --defined-only "$1" | sed -E 's/^[0-9a-fA-F]* *[A-Za-z] //'
}

status=0
testing_names=$(for library in "${libraries[@]}"; do defined "$library"; done)
for hook in "${hooks[@]}"; do
  grep -Eq "^$hook\b" <<<"$testing_names" || { echo "no testing library defines $hook: is the list out of date?"; status=1; }
done
for program in "$@"; do
  names=$(defined "$program")
  grep -Eq '^main$|^_init$' <<<"$names" || { echo "$program: no symbol table (stripped?)"; status=1; continue; }
  for hook in "${hooks[@]}"; do
    grep -Eq "^$hook\b" <<<"$names" && { echo "$program links the test hook $hook"; status=1; }
  done
done
exit $status
