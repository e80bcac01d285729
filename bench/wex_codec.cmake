# bench_wex_codec: the wex codec against nanopb and protobuf-c.
# Debian packages: nanopb (generator), libnanopb-dev, protobuf-c-compiler,
# libprotobuf-c-dev.  Both baselines' code is generated here from
# wex_codec.proto at build time; nothing is fetched.
find_package(nanopb CONFIG REQUIRED)
find_program(TP_NANOPB_GENERATOR nanopb_generator.py REQUIRED)
find_program(TP_PROTOC_C protoc-c REQUIRED)
find_library(TP_PROTOBUF_C_LIB protobuf-c REQUIRED)
find_path(TP_PROTOBUF_C_INCLUDE protobuf-c/protobuf-c.h REQUIRED)

set(wex_codec_gen ${CMAKE_CURRENT_BINARY_DIR}/wex_codec_gen)
set(wex_codec_proto ${CMAKE_CURRENT_SOURCE_DIR}/wex_codec.proto)
add_custom_command(
  OUTPUT ${wex_codec_gen}/wex_codec.pb.c ${wex_codec_gen}/wex_codec.pb.h
         ${wex_codec_gen}/wex_codec.pb-c.c ${wex_codec_gen}/wex_codec.pb-c.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${wex_codec_gen}
  COMMAND ${TP_NANOPB_GENERATOR} -q -f ${CMAKE_CURRENT_SOURCE_DIR}/wex_codec.options
          -I ${CMAKE_CURRENT_SOURCE_DIR} -D ${wex_codec_gen} ${wex_codec_proto}
  COMMAND ${TP_PROTOC_C} --c_out=${wex_codec_gen} -I${CMAKE_CURRENT_SOURCE_DIR} ${wex_codec_proto}
  DEPENDS ${wex_codec_proto} ${CMAKE_CURRENT_SOURCE_DIR}/wex_codec.options
  COMMENT "Generating the nanopb and protobuf-c baselines of bench_wex_codec")
# Generated code is not held to this project's warning set.
set_source_files_properties(${wex_codec_gen}/wex_codec.pb.c ${wex_codec_gen}/wex_codec.pb-c.c
  PROPERTIES COMPILE_OPTIONS -w)

tp_add_benchmark(NAME bench_wex_codec
  SOURCES wex_codec.cpp
          ${PROJECT_SOURCE_DIR}/ipc/wex/wex_test_service.cpp
          ${wex_codec_gen}/wex_codec.pb.c
          ${wex_codec_gen}/wex_codec.pb-c.c
  LIBS tp_domain nanopb::protobuf-nanopb-static ${TP_PROTOBUF_C_LIB})
target_include_directories(bench_wex_codec PRIVATE ${wex_codec_gen} ${TP_PROTOBUF_C_INCLUDE})
