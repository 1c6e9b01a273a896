#!/bin/sh
# Runs the curve search in WORKERS parallel PARI/GP processes at low
# priority, each scanning every WORKERS-th d; logs go to $LOG.<i>.
# Then: grep 'twist8prime=1' $LOG.* and take the smallest d that every
# worker has passed (its "progress" lines), and run curve-finish.gp on it.
set -e
WORKERS=${WORKERS:-3}
DMAX=${DMAX:-2000000}
LOG=${LOG:-/tmp/curve-search.log}
DIR=$(cd "$(dirname "$0")" && pwd)
i=1
while [ "$i" -le "$WORKERS" ]; do
  echo "worker($i, $WORKERS, $DMAX)" | nice -n 19 gp -q "$DIR/curve-search.gp" > "$LOG.$i" 2>&1 &
  i=$((i + 1))
done
wait
