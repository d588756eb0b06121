#!/bin/sh
# qelReadFrames from Java against the same loop in C, on the unpaced fake
# service, for blocks 256 and 2048; then 30 s on QelService with the
# simulated device at 64 microphones x 128 kHz. Run through the
# java_read_bench target, which passes the programs:
#   read_bench.sh RUNNER FAKE SCRIPT SIMCONFIG C_BENCH JAVA LIBDIR CLASSPATH
set -eu
runner=$1 fake=$2 script=$3 sim=$4 cbench=$5 java=$6 libdir=$7 cp=$8
jrun="$java -Djava.library.path=$libdir -cp $cp ReadBench"
for block in 256 2048; do
  bytes=$((40 * block * 4))
  "$runner" --fake "$fake" --script "$script" --frame-bytes "$bytes" -- \
    sh -c "'$cbench' $block 10 && $jrun $block 10" |
    awk '/frames\/s/ { r[$1] = $4; print } END { if (r["c"] > 0) printf "ratio java/c at block %s: %.2f\n", '"$block"', r["java"] / r["c"] }'
done
# Rate family 2 holds 64 and 128 kHz.
for rate in 64000 128000; do
  "$runner" --service "$sim" -- sh -c "$jrun 2048 30 2 $rate" || true
done
