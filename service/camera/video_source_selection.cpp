/*
 * Decides between simulated and real cameras from the FTDI backend's type and its devices'
 * configuration, and turns the decision into a factory. The process-wide entry decides inside a
 * static's initialiser, so concurrent first callers wait for one result and it is logged once.
 */
#include "service/camera/video_source_selection.h"

#include "common/runtime/log.h"
#include "platform/ftdi/ft_backend.h"
#include "service/camera/opencv_video_source.h"
#include "service/camera/sim_video_source.h"
#include "sim/sim_ft_backend.h"

QelVideoSourceKind QelChooseVideoSourceKind(QelFtBackend& backend) {
  auto* sim = dynamic_cast<QelSimFtBackend*>(&backend);
  if (sim == nullptr) return QelVideoSourceKind::OpenCv;
  // The configuration counts, not what is plugged in now: a camera comes and
  // goes with its device.
  for (size_t i = 0; i < sim->DeviceCount(); ++i) {
    if (sim->Device(i).Config().camera) return QelVideoSourceKind::Sim;
  }
  return QelVideoSourceKind::OpenCv;
}

QelVideoSourceFactory QelVideoSources(QelVideoSourceKind kind) {
  if (kind == QelVideoSourceKind::Sim) return [] { return std::make_unique<QelSimVideoSource>(); };
  return [] { return std::make_unique<QelOpenCvVideoSource>(); };
}

QelVideoSourceFactory QelProcessVideoSources() {
  // Only the kind is kept: a backend that becomes current after the first call does not change it.
  static const QelVideoSourceKind kind = [] {
    const QelVideoSourceKind chosen = QelChooseVideoSourceKind(QelFtCurrentBackend());
    LogInfoMessage("Video source:", chosen == QelVideoSourceKind::Sim ? "simulated webcam" : "OpenCV video capture");
    return chosen;
  }();
  return QelVideoSources(kind);
}
