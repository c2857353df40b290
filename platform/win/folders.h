// Where the program's files are: the program folder (read-only files that
// ship beside the program), the per-user folder (what the program writes,
// shared with the tray launcher) and the folder that stands for the Windows
// folder (where the scanner Source Manager library lies).
//
// Tests point each at a temporary folder through an environment variable:
// TESSOLAN_PROGRAM_FOLDER, TESSOLAN_USER_FOLDER, TESSOLAN_WINDOWS_FOLDER.
#pragma once

#include <QString>

namespace win {

// Folder of the running program file, with a trailing "/".
QString ProgramFolderPath();
// $XDG_DATA_HOME/Quorvex/Tessolan 2.0/ with a trailing "/"; made with
// MakePrivateFolder when missing.
QString UserFolderPath();
// The stand-in for the Windows folder: "system/" beside the program file.
QString WindowsFolderPath();
// $XDG_CONFIG_HOME (or ~/.config), without trailing "/".
QString ConfigHomePath();

// Appends "/" unless the path already ends in one.
QString WithTrailingSlash(const QString& path);

// Makes the folder and every missing folder above it with mode 0700: what the
// program keeps per user (settings, profiles, scratch files, the mail user
// name) is nobody else's business. A folder that exists keeps its mode.
// False when the folder is not there afterwards.
bool MakePrivateFolder(const QString& path);

}  // namespace win
