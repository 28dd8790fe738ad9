# Sourced by the scripts/fuzz-*.sh: builds one libFuzzer target with clang
# under AddressSanitizer and UndefinedBehaviorSanitizer in a folder of its own
# (the normal build needs no clang) and runs it on its seed corpus.
# fuzz BUILD_DIR CMAKE_OPTION TARGET CORPUS_NAME SEEDS SECONDS MAX_LEN [libFuzzer options...]
fuzz() {
  build=$1 option=$2 target=$3 corpus=$1/$4 seeds=$5 seconds=$6 maxlen=$7
  shift 7
  flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOL_BUILD_APP=OFF -D"$option"=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  ninja -C "$build" -j2 "$target"
  mkdir -p "$corpus"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$build/bin/$target" "$corpus" "$seeds" -max_total_time="$seconds" -max_len="$maxlen" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@"
}
