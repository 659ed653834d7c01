# Sourced by the store's benchmark scripts that measure over
# run_store_benchmarks.sh's inputs: builds the tool and the generator in
# $build and makes the inputs in $data (bench/data/store/) when they are
# missing or were made by other sources, then enters $data with the batch's
# settings (batch.env) read. Needs root, build, data and generator set, and
# takes the script's name and the programs it needs.
#
#   prepare_store_inputs NAME PROGRAM...
prepare_store_inputs() {
    local name=$1
    shift
    local program
    for program in "$@"; do
        command -v "$program" > /dev/null || { echo "$name: $program is needed" >&2; exit 1; }
    done
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMXTRAP_BENCHMARKS=ON > /dev/null
    else
        cmake -S "$root" -B "$build" -DQMXTRAP_BENCHMARKS=ON > /dev/null
    fi
    cmake --build "$build" -j"${JOBS:-6}" --target qmxtrap make_bench_inputs > /dev/null

    local stamp
    stamp=$(cat "$root/bench/make_bench_inputs.cpp" "$root/tests/support/trap_builder.h" \
        "$root/tests/support/trap_builder.cpp" "$root/src/symbols/module_rows.cpp" | cksum)
    if [ ! -f "$data/batch.env" ] || [ "$(cat "$data/store.stamp" 2> /dev/null)" != "$stamp" ]; then
        rm -rf "$data"
        mkdir -p "$data"
        "$generator" --store-add "$data"
        "$generator" --store-export "$data/million.export"
        echo "$stamp" > "$data/store.stamp"
    fi
    # shellcheck source=/dev/null
    . "$data/batch.env"
    cd "$data"
}
