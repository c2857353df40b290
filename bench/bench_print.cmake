# The peer is libtiff's tiff2pdf; libtiff writes its input here only.
pkg_check_modules(BENCH_PRINT_TIFF REQUIRED IMPORTED_TARGET libtiff-4)
target_link_libraries(${name} PRIVATE corvanel PkgConfig::BENCH_PRINT_TIFF)
find_package(Cups REQUIRED)
target_link_libraries(${name} PRIVATE Cups::Cups)
