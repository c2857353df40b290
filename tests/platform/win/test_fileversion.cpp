/*
 * Searches the bytes of a file for a version marker and checks the two 32-bit words it is packed
 * into.
 */
#include "platform/win/fileversion.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

TEST(FileVersion, FindsTheMarker)
{
    testsupport::ScopedFolders folders;
    const QString path = folders.windowsFolder() + "lib.so";
    const struct {
        QByteArray content;
        bool found;
        // Two 16-bit parts share a word, the earlier one in the high half: 2.0.65535.1 gives
        // 0x00020000 and 0xFFFF0001. A part above 65535, too few parts or no closing semicolon
        // disqualify a marker, and the search goes on to the next.
        std::uint32_t ms, ls;
    } cases[] = {
        {QByteArray("\x7f" "ELF....") + TESS_FILE_VERSION_TEXT(1, 6, 0, 3) + "...", true, 0x00010006, 0x00000003},
        {QByteArray("TESSFILEVERSION=2.0.65535.1;"), true, 0x00020000, 0xFFFF0001},
        {QByteArray("TESSFILEVERSION=1.6;TESSFILEVERSION=1.2.3.4;"), true, 0x00010002, 0x00030004},
        {QByteArray("TESSFILEVERSION=1.6.0.70000;"), false, 0, 0},
        {QByteArray("TESSFILEVERSION=1.6.0.3"), false, 0, 0},
        {QByteArray("no version here"), false, 0, 0},
        {QByteArray(), false, 0, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(testsupport::WriteFile(path, c.content));
        const auto v = win::ReadFileVersion(path);
        ASSERT_EQ(v.has_value(), c.found) << c.content.constData();
        if (v) {
            EXPECT_EQ(v->ms, c.ms);
            EXPECT_EQ(v->ls, c.ls);
        }
    }
    EXPECT_FALSE(win::ReadFileVersion(folders.windowsFolder() + "missing.so"));
}
