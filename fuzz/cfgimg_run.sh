#!/usr/bin/env bash
# Builds the configuration-image fuzz target with clang (libFuzzer, ASan,
# UBSan), seeds it with packed images, and runs it for a fixed time.
#
#   fuzz/cfgimg_run.sh [SECONDS]     (a positive whole number, default 60;
#                                     build/fuzz/cfgimg holds the binary, the
#                                     corpus and any crash inputs)
# Exits non-zero when the fuzzer finds a fault.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=fuzz/fuzz_lib.sh
source "$root/fuzz/fuzz_lib.sh"
fuzz_seconds "$@"
out="$root/build/fuzz/cfgimg"
mkdir -p "$out/corpus" "$out/seeds"
cd "$root"

fuzz_compile "$out/cfgimg_fuzz" fuzz/cfgimg.cpp devaccess/cfgimg_catalogue.cpp \
  devaccess/cfgimg_image_ops.cpp devaccess/cfgimg_select.cpp devaccess/cfgimg_slots.cpp

# Seeds: the default image, and one with blobs for several chips and an overlay.
clang++ -std=c++20 -O1 -I"$root" config/cfgimg_pack.cpp config/cfgimg_pack_main.cpp \
  -o "$out/cfgimg_pack"
dtc -I dts -O dtb -o "$out/seeds/default.dtb" config/default.dts
dtc -I dts -O dtb -o "$out/seeds/tidepool.dtb" config/tidepool.dts
"$out/cfgimg_pack" "$out/corpus/seed_default.cfgimg" \
  default.dtb "$out/seeds/default.dtb" 0x00A0000C01000000 0 \
  tidepool.dtb "$out/seeds/tidepool.dtb" 0x00A0000C01000000 0
"$out/cfgimg_pack" "$out/corpus/seed_chips.cfgimg" \
  default.dtb "$out/seeds/default.dtb" 0x00A0000001000000 0 \
  default_v2.dtb "$out/seeds/default.dtb" 0x00A0000C02000000 0 \
  tidepool.dtb "$out/seeds/tidepool.dtb" 0x00A0000C01000000 0x0100000100000000 \
  tidepool.dtbo "$out/seeds/tidepool.dtb" 0x00A0000C01000000 0

"$out/cfgimg_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus"
