# Shared by the fuzz/*_run.sh scripts (sourced, not run).

# fuzz_compile OUTPUT SOURCE...: one libFuzzer target with ASan and UBSan,
# warnings as errors, the tree's root on the include path.
fuzz_compile() {
  local output="$1"
  shift
  clang++ -std=c++20 -O1 -g -Wall -Wextra -Werror \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"${root}" "$@" -o "${output}"
}

# fuzz_seed_hex SEED_FILE CORPUS_DIR: one seed input per line of hex (spaces
# and '|' separators allowed, '#' lines and blank lines skipped).
fuzz_seed_hex() {
  local n=0 line
  while IFS= read -r line; do
    [[ -z "${line}" || "${line}" == \#* ]] && continue
    line="${line//[| ]/}"
    printf '%s' "${line}" | xxd -r -p > "$2/seed_${n}"
    n=$((n + 1))
  done < "$1"
}
