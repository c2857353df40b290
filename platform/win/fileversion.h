// File version numbers of our own program files.
//
// A Linux file has no version resource. Our libraries and programs carry one
// in a marker string, TESS_FILE_VERSION(1, 6, 0, 3), and ReadFileVersion
// finds it in the file. A file without the marker has no version.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#define TESS_FILE_VERSION_TEXT2(a, b, c, d) "TESSFILEVERSION=" #a "." #b "." #c "." #d ";"
#define TESS_FILE_VERSION_TEXT(a, b, c, d) TESS_FILE_VERSION_TEXT2(a, b, c, d)
// Put once into one source file of a program or library.
#define TESS_FILE_VERSION(a, b, c, d)                                                            \
    extern "C" __attribute__((used, visibility("default"))) const char tess_file_version_marker[] = \
        TESS_FILE_VERSION_TEXT(a, b, c, d)

namespace win {

struct FileVersion {
    std::uint32_t ms = 0;  // major << 16 | minor
    std::uint32_t ls = 0;  // release << 16 | build
};

std::optional<FileVersion> ReadFileVersion(const QString& path);

}  // namespace win
