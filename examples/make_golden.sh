#!/bin/sh
# Writes the expected outputs of the sample with the tool given: the report
# (sample.txt), standard output (sample.out) and the version report
# (sample-version.txt), with local times in TZ=CET-1 (one hour east of UTC, no
# summer time). Run from examples/ by: cmake --build build --target golden
tool=$1
export TZ=CET-1
"$tool" -p symbols sample.trp sample.txt > sample.out
"$tool" -p symbols /v sample.trp > sample-version.txt
exit 0
