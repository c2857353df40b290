# The start of the program against a minimal Qt widgets program, both
# watched on the X server (the benchmark runs under tools/xvfb-run-test.sh).
add_executable(tess_startpeer startpeer.cpp)
target_link_libraries(tess_startpeer PRIVATE Qt6::Widgets)
pkg_check_modules(BENCH_XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(${name} PRIVATE PkgConfig::BENCH_XCB)
target_compile_definitions(${name} PRIVATE TESS_BENCH_BIN_DIR="${TESS_BIN_DIR}")
add_dependencies(${name} tess_startpeer tessolan2 twaindsm twain_distribution programfolder)
