// The exports' way to QEL's log-file collection and playback sources, and
// the copy of a text into a caller's buffer that their exports share.
#pragma once

#include <cstdint>
#include <string>

#include "api/logfiles/logfile_collection.h"
#include "api/playback/playback_sources.h"

// QEL's log-file collection and playback sources, for the exports.
QelLogfileCollection& QelLogfiles();
QelPlaybackSources& QelPlayback();

// Copies the text cut to size - 1 characters and terminates it; size must
// be at least 1.
void CopyTextOut(char* buffer, uint32_t size, const std::string& text);
