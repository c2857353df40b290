# libtiff is the peer to beat; it enters this benchmark only, never Melvoran.
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
target_link_libraries(${name} PRIVATE Melvoran PkgConfig::LIBTIFF)
