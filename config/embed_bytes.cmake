# cmake -DINPUT=file -DOUTPUT=file.cpp -DFUNCTION=name -P embed_bytes.cmake
#
# Writes a C++ source whose function NAME() returns the bytes of INPUT as a
# std::span<const uint8_t>, 8-byte aligned.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
if(size EQUAL 0)
  set(bytes "0")
else()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # 16 bytes a line keep the source readable in a diff.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
endif()
get_filename_component(input_name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp
"// Generated from ${input_name} by config/embed_bytes.cmake.
#include <cstdint>
#include <span>

namespace {
alignas(8) const uint8_t kBytes[] = {
    ${bytes}};
}  // namespace

std::span<const uint8_t> ${FUNCTION}() { return {kBytes, ${size}}; }
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
