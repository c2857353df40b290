# The road of one copy runs the real main window and the Source Manager
# beside the program (bin/system); the peers are SANE's scanimage, libtiff's
# tiff2pdf and CUPS's lp, run as programs.
find_package(Cups REQUIRED)
target_link_libraries(${name} PRIVATE tesswindows tessprint Cups::Cups)
add_dependencies(${name} twaindsm)
