// The log-file collection and the playback sources of the process, and the
// copy of a text into a caller's buffer that their exports share.
#pragma once

#include <cstdint>
#include <string>

#include "api/logfiles/logfile_collection.h"
#include "api/playback/playback_sources.h"

class QelConfigCollection;

// Built on first use on QEL's link and destroyed before QEL.
QelLogfileCollection& QelLogfiles();
QelPlaybackSources& QelPlayback();
// The configuration whose active device receives the log paths and is
// written as the XML file beside the logs.
QelConfigCollection& QelLogfileConfig();

// Copies the text cut to size - 1 characters and terminates it; size must
// be at least 1.
void CopyTextOut(char* buffer, uint32_t size, const std::string& text);
