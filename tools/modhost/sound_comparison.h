// `modhost compare`: two audio files, channel by channel, against a tolerance. Both are read
// a block at a time through libsndfile, never whole, and no module is involved. Exit codes:
// 0 within the tolerance, 1 beyond it, 2 for files that cannot be compared (unreadable, cut
// short, or of other channel counts, rates or lengths), each said in one line.
#pragma once

#include <memory>
#include <string>

#include "tools/modhost/sample_difference.h"

class SoundFile;

// `path` opened for a comparison: null with one line when it cannot be read as audio or holds
// fewer frames than its header gives.
std::shared_ptr<SoundFile> openComparedFile(const std::string& path, std::string& error);

// The report (one line for the files, one per channel, the verdict) in `report`; 0 or 1 as
// the channels are within the tolerance, or 2 with `error` when the files' layouts differ.
int compareSoundFiles(const std::string& referencePath, const SoundFile& reference, const std::string& otherPath,
                      const SoundFile& other, const SampleTolerance& tolerance, std::string& report,
                      std::string& error);

// The command: both files opened and compared, every failure one line on standard error.
int runCompare(const std::string& referencePath, const std::string& otherPath, const SampleTolerance& tolerance);
