// Back ends of the service's video sources, chosen the way the FTDI driver
// stand-in chooses its backends: the platform's own capture (OpenCV on the
// V4L2 devices) unless a registered back end serves the process's cameras.
// A back end registers itself during static initialisation from the library
// that provides it, so that the service names none of them. Nothing a
// client sends selects a back end.
#pragma once

#include <memory>
#include <string>

#include "service/camera/video_source.h"

struct QelVideoBackend {
  // True when the back end serves the process's cameras; asked when the
  // choice is made.
  bool (*serves)();
  // One unopened source.
  std::unique_ptr<QelVideoSource> (*make)();
};

// Makes a back end selectable by name; a later registration of the same
// name replaces the earlier one.
void QelRegisterVideoBackend(const char* name, QelVideoBackend backend);

// The platform's own capture: OpenCV's video capture on V4L2 devices.
QelVideoSourceFactory QelPlatformVideoSources();

// The sources of the registered back end of that name; an empty factory
// when none has it.
QelVideoSourceFactory QelVideoBackendSources(const std::string& name);

// The back end that serves the process as things stand: the first one, by
// name, whose `serves` answers true, else "platform". Nothing is kept.
std::string QelChooseVideoBackend();

// The process's sources: the back end is chosen at the first call and kept
// (the cameras of a process all come from one back end).
QelVideoSourceFactory QelProcessVideoSources();
