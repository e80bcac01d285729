# Shared by the fuzz/*_run.sh scripts (sourced, not run).

# fuzz_seconds [SECONDS]: sets |seconds| to the run time asked for (default
# 60).  Anything but one positive whole number (at most nine digits) ends the
# script with the reason, the usage line and status 2: libFuzzer would read
# any other text, and 0, as "run without limit".
fuzz_seconds() {
  local name reason=""
  name="fuzz/$(basename "$0")"
  if (($# > 1)); then
    reason="one SECONDS argument at most, not $#"
  elif (($# == 1)) && [[ ! "$1" =~ ^[1-9][0-9]{0,8}$ ]]; then
    reason="SECONDS must be a positive whole number, not '$1'"
  fi
  if [[ -n "${reason}" ]]; then
    printf '%s: %s\nusage: %s [SECONDS]  (a positive whole number, default 60)\n' \
      "${name}" "${reason}" "${name}" >&2
    exit 2
  fi
  seconds="${1:-60}"
}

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

# fuzz_kernel_sources: sets the array kernel_sources to the platform
# stand-in's kernel, dak and report, which the targets run on.  Needs ${root}.
fuzz_kernel_sources() {
  kernel_sources=(
    "${root}"/platform/{callback_loop,dak,kernel_clock,kernel_exit,kernel_identity}.cpp
    "${root}"/platform/{kernel_memory,kernel_sync,kernel_threads,report,strings,vpx}.cpp
  )
}

# fuzz_diag_client_sources: sets the array diag_client_sources to the
# diagnostics client's command path (fuzz/diag_fuzz_client.h, the dispatch and
# the responses) and the platform stand-in with the simulated "/dev/diag" that
# answers it.  Needs ${root}.
fuzz_diag_client_sources() {
  fuzz_kernel_sources
  diag_client_sources=(
    "${root}/fuzz/diag_fuzz_client.cpp"
    "${root}/fuzz/fatal_abort.cpp"
    "${root}/diagnostics/lsm/diag_dak_methods.cpp"
    "${root}/diagnostics/lsm/diag_lsm_state.cpp"
    "${root}/diagnostics/lsm/diag_lsm_ulog.cpp"
    "${root}/diagnostics/pkt/diagpkt_dispatch.cpp"
    "${root}/diagnostics/pkt/diagpkt_rsp.cpp"
    "${root}/diagnostics/pkt/diagpkt_rsp_pool.cpp"
    "${kernel_sources[@]}"
    "${root}"/platform/rootdomain/{diag_driver,diag_driver_masks,diag_driver_ring}.cpp
    "${root}"/platform/rootdomain/{diag_buffer_logs,diag_driver_listeners}.cpp
    "${root}"/platform/rootdomain/{diag_decode_buflog,diag_decode_packets}.cpp
    "${root}"/platform/rootdomain/{diag_decode_records,diag_decode_ring}.cpp
  )
}
