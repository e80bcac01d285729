# Debian 12 packages: googletest, libbenchmark-dev, libfdt-dev, device-tree-compiler.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
if(TP_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# libfdt is linked statically: the domain image carries its own copy.
find_library(TP_LIBFDT_STATIC NAMES libfdt.a REQUIRED)
find_path(TP_LIBFDT_INCLUDE NAMES libfdt.h REQUIRED)
add_library(tp_libfdt STATIC IMPORTED GLOBAL)
set_target_properties(tp_libfdt PROPERTIES
  IMPORTED_LOCATION ${TP_LIBFDT_STATIC}
  INTERFACE_INCLUDE_DIRECTORIES ${TP_LIBFDT_INCLUDE})

find_program(TP_DTC dtc REQUIRED)
