// Which video source the service's cameras use, chosen once per process:
// the simulated webcam when the FTDI backend is the simulated hardware and
// one of its devices is configured with a camera, else OpenCV's video capture
// (the production case). Nothing a client sends selects it.
#pragma once

#include "service/camera/video_source.h"

class QelFtBackend;

enum class QelVideoSourceKind { OpenCv, Sim };

// The choice for a given FTDI backend.
QelVideoSourceKind QelChooseVideoSourceKind(QelFtBackend& backend);

// Makes sources of a kind.
QelVideoSourceFactory QelVideoSources(QelVideoSourceKind kind);

// The process's sources: the kind is chosen at the first call, from the
// process's FTDI backend, and kept.
QelVideoSourceFactory QelProcessVideoSources();
