// The copy job's options record, job file and profiles: what the copy job
// offers the windows for them, built on the record codecs, the job file and
// the profile store. Free functions over TScanBitmapList, which keeps its
// own file to the job itself.
#pragma once

#include "engine/copyoptions.h"
#include "engine/jobfile.h"

#include <QString>

#include <functional>

class TScanBitmapList;

// The main window's archive progress handler (percent 0..100); may be empty.
extern std::function<void(int percent)> JobArchiveProgress;

// Fills every field but the reserved bytes and PictureFormat, which keep
// what the record held.
void GetOptions(const TScanBitmapList& job, TCopyOptions& r);
// Applies a record to the job; the reserved bytes and PictureFormat are ignored.
void SetOptions(TScanBitmapList& job, const TCopyOptions& r);

// Writes the job file with the pictures in format (0..4). False after the
// one message when anything failed, or when the job holds more than its
// memory budget (it could not be loaded again); the file that was there
// stays whole.
bool SaveJob(TScanBitmapList& job, const QString& fileName, std::uint8_t format);
// Replaces the job by the stored one. False after the one message when the
// file is broken; the job is then as it was.
bool LoadJob(TScanBitmapList& job, const QString& fileName);

// The profile store's save and load with the tiles of this job.
bool SaveProfile(const TCopyOptions& options, const QString& name, const TScanBitmapList& job);
void LoadProfile(const QString& name, TCopyOptions& options, TScanBitmapList& job);
