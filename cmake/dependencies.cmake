# Debian 12 packages: googletest, libbenchmark-dev, libfdt-dev, device-tree-compiler.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
if(TP_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# libfdt is linked statically: the domain image carries its own copy.  Debian's
# libfdt-dev of one architecture removes the other's, so the 32-bit build reads
# the i386 package unpacked under TP_LIBFDT_ROOT (tools/install-deps.sh --m32)
# and nothing else.
set(TP_LIBFDT_ROOT "" CACHE PATH "Prefix of an unpacked libfdt-dev (empty: the system's)")
if(TP_LIBFDT_ROOT)
  set(libfdt_search PATHS ${TP_LIBFDT_ROOT} NO_DEFAULT_PATH)
endif()
find_library(TP_LIBFDT_STATIC NAMES libfdt.a PATH_SUFFIXES lib/${CMAKE_LIBRARY_ARCHITECTURE}
             ${libfdt_search} REQUIRED)
find_path(TP_LIBFDT_INCLUDE NAMES libfdt.h PATH_SUFFIXES include ${libfdt_search} REQUIRED)
add_library(tp_libfdt STATIC IMPORTED GLOBAL)
set_target_properties(tp_libfdt PROPERTIES
  IMPORTED_LOCATION ${TP_LIBFDT_STATIC}
  INTERFACE_INCLUDE_DIRECTORIES ${TP_LIBFDT_INCLUDE})

find_program(TP_DTC dtc REQUIRED)
