#!/bin/sh
# Runs the curve search in WORKERS parallel PARI/GP processes at low
# priority, each scanning every WORKERS-th d from FIRST on; logs go to $LOG.<i>.
# Then: grep 'twist8prime=1' $LOG.* and take the smallest d that every
# worker has passed (its "progress" lines); docs/protocol.md says how the
# constants and vectors are regenerated from it.
set -e
WORKERS=${WORKERS:-3}
DMAX=${DMAX:-2000000}
FIRST=${FIRST:-1}
LOG=${LOG:-/tmp/curve-search.log}
DIR=$(cd "$(dirname "$0")" && pwd)
i=1
while [ "$i" -le "$WORKERS" ]; do
  echo "worker($((FIRST + i - 1)), $WORKERS, $DMAX)" | nice -n 19 gp -q "$DIR/curve-search.gp" > "$LOG.$i" 2>&1 &
  i=$((i + 1))
done
wait
