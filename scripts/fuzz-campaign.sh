#!/bin/sh
# Fuzzes one harness of tests/fuzz for a campaign and records the coverage it reaches:
#   scripts/fuzz-campaign.sh fuzz_y3d_loader [compare-seconds] [total-seconds]
# A harness with a mutator of its own runs from its inputs with libFuzzer's byte mutation alone
# for compare-seconds (default 300), with its mutator for as long, then on from that corpus
# with its mutator until its runs with the mutator have used total-seconds (default 1200) of
# processor time: a busy machine gives a run less than its wall-clock time. A harness without
# one runs until it has used total-seconds. Each run appends a line to
# build/fuzz/campaign/results.tsv:
#   harness, mode (bytes, mutator, mutator-total or bytes-total), seconds asked for, processor
#   seconds used, libFuzzer's edges ("cov") and features ("ft") at its end, executions, and
#   "done" or the finding it stopped at.
# The logs are kept in build/fuzz/campaign/<harness>/. With FUZZ_RESUME=1 a harness whose runs
# were cut short goes on from its corpus until the processor seconds recorded for it reach the
# total, without comparing again.
set -eu
cd "$(dirname "$0")/.."

[ $# -ge 1 ] || { echo "usage: $0 fuzz_<name> [compare-seconds] [total-seconds]" >&2; exit 2; }
harness=$1
compare=${2:-300}
total=${3:-1200}
out=build/fuzz/campaign/$harness
results=build/fuzz/campaign/results.tsv
mkdir -p "$out"

# run <mode> <seconds> <corpus> [environment...]: one run, its line appended to the results.
run() {
    mode=$1 seconds=$2 corpus=$3
    shift 3
    log=$out/$mode.log
    mkdir -p "$corpus"
    env "$@" FUZZ_CORPUS="$corpus" /usr/bin/time -f '%U %S' -o "$out/$mode.cpu" \
        scripts/fuzz.sh "$harness" "$seconds" >"$log" 2>&1 && end=done \
        || end=$(sed -n 's/^artifact_prefix=.*; Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    stats=$(grep -E '^#[0-9]+' "$log" | grep ' cov: ' | tail -1)
    cov=$(echo "$stats" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    ft=$(echo "$stats" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cpu=$(awk 'END { printf "%d", $1 + $2 }' "$out/$mode.cpu")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$harness" "$mode" "$seconds" "$cpu" "${cov:-?}" "${ft:-?}" \
        "${execs:-?}" "${end:-failed}" | flock "$results" tee -a "$results"
}

# until <mode> <corpus> <used>: runs on from the corpus until used and the runs' processor
# seconds reach the total (each run a minute at least: a shorter one finds little).
until_total() {
    mode=$1 corpus=$2 used=$3
    while [ "$used" -lt "$total" ]; do
        seconds=$((total - used))
        run "$mode" $((seconds > 60 ? seconds : 60)) "$corpus"
        [ "$end" = done ] || return 0
        used=$((used + cpu))
    done
}

# recorded <mode>: the processor seconds of the harness's recorded runs in that mode.
recorded() {
    [ -f "$results" ] || { echo 0; return; }
    awk -F '\t' -v h="$harness" -v m="$1" '$1 == h && ($2 == m || $2 == m "-total") { s += $4 }
        END { print s + 0 }' "$results"
}

if grep -q FUZZ_CUSTOM_MUTATOR "tests/fuzz/$harness.cpp"; then kind=mutator; else kind=bytes; fi
if [ "${FUZZ_RESUME:-0}" = 1 ]; then
    until_total $kind-total "$out/$kind" "$(recorded $kind)"
    exit 0
fi
rm -rf "$out/bytes" "$out/mutator"
if [ $kind = mutator ]; then
    run bytes "$compare" "$out/bytes" FUZZ_BYTES_ONLY=1
    run mutator "$compare" "$out/mutator"
    until_total mutator-total "$out/mutator" "$cpu"
else
    until_total bytes-total "$out/bytes" 0
fi
