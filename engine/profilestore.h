// The stamp store (STEMPEL.INI) and the profile store (PROFILE.INI) in the
// per-user folder, and the three process-wide values the windows read.
//
// Every value read back is checked: a count, size, slider, colour depth,
// quality or sheet count outside its range reads as the key's default, so a
// hand-edited or damaged file can never produce a job the program cannot
// draw. Names the INI writer cannot hold, and the reserved profile name
// "Actual", are refused with a message instead of being written.
#pragma once

#include "engine/copyoptions.h"
#include "engine/rectlist.h"

#include <QString>
#include <QStringList>

// Section names of STEMPEL.INI, sorted without regard to case.
extern QStringList StampNames;
// Section names of PROFILE.INI but "Actual", sorted without regard to case.
extern QStringList ProfileNames;
// "Profile" of the section "Actual"; empty when that section is missing.
extern QString CurrentProfile;

inline constexpr const char* kStampFileName = "STEMPEL.INI";
inline constexpr const char* kProfileFileName = "PROFILE.INI";
inline constexpr const char* kCurrentProfileSection = "Actual";

QString StampFilePath();
QString ProfileFilePath();

void LoadStampNames();
// False (after a message) when the name cannot be a section name, or when
// the file cannot be written.
bool SaveStamp(const QString& name, const TOverlayObject& object);
void DeleteStamp(const QString& name);
// The stored text with every line mark turned into CR LF.
QString ReadStampText(const QString& name);
// Makes the object a text object from the stamp's section; fields the stamp
// does not hold stay as the object has them.
void LoadStamp(const QString& name, TOverlayObject& object);

void LoadProfileNames();
// Writes the options and the tiles of both sides as the profile's section.
// False (after a message) for the reserved name, a name the file cannot
// hold, or a failed write.
bool SaveProfile(const TCopyOptions& options, const QString& name, const TRectList& original,
                 const TRectList& copy);
void DeleteProfile(const QString& name);
// Fills the record and sets the tiles of both sides from the profile.
void LoadProfile(const QString& name, TCopyOptions& options, TRectList& original, TRectList& copy);

void InitProfileStore();

// Splits a text at line breaks as the class library's string list does: a
// break at the very end starts no further line; empty text has no lines.
QStringList SplitLines(const QString& text);
