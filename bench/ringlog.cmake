# bench_ringlog: ring-log writes against the physical limit and spdlog's
# async logger.  Debian package: libspdlog-dev (and libfmt-dev with it).
find_package(spdlog CONFIG REQUIRED)
tp_add_benchmark(NAME bench_ringlog SOURCES ringlog.cpp LIBS tp_domain spdlog::spdlog)
