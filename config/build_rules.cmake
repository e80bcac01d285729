# Build rules for device-tree sources and embedded bytes, used by config/ and
# by the folders whose tests need a dtc-built fixture.

# tp_compile_dts(SOURCE x.dts OUTPUT x.dtb): compiles with dtc at build time.
function(tp_compile_dts)
  cmake_parse_arguments(ARG "" "SOURCE;OUTPUT" "" ${ARGN})
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${TP_DTC} -I dts -O dtb -o ${ARG_OUTPUT} ${ARG_SOURCE}
    DEPENDS ${ARG_SOURCE}
    COMMENT "Compiling device tree ${ARG_SOURCE}"
    VERBATIM)
endfunction()

# tp_embed_bytes(INPUT file OUTPUT file.cpp FUNCTION name): a source whose
# name() returns the file's bytes, 8-byte aligned, as std::span<const uint8_t>.
function(tp_embed_bytes)
  cmake_parse_arguments(ARG "" "INPUT;OUTPUT;FUNCTION" "" ${ARGN})
  set(script ${PROJECT_SOURCE_DIR}/config/embed_bytes.cmake)
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_INPUT} -DOUTPUT=${ARG_OUTPUT}
            -DFUNCTION=${ARG_FUNCTION} -P ${script}
    DEPENDS ${ARG_INPUT} ${script}
    VERBATIM)
endfunction()
