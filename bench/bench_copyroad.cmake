# The road of one copy runs the real main window, the Source Manager beside
# the program (bin/system) and SANE itself for the scanner's own time.
pkg_check_modules(BENCH_SANE REQUIRED IMPORTED_TARGET sane-backends)
target_link_libraries(${name} PRIVATE tesswindows tessprint PkgConfig::BENCH_SANE)
add_dependencies(${name} twaindsm)
