// The service's worker thread. This body waits for the service to run,
// creates the client interface (whose status thread then answers status
// polls and takes the client on its own) and, while the service runs, takes
// the codes of the control mailbox and notices a client that went away; the
// device work comes into this loop.
#pragma once

#include <cstdint>
#include <memory>

#include "common/runtime/locked_status.h"
#include "service/client/service_dll_interface.h"

class QelServiceHandler;

class QelServiceThread {
 public:
  // Clears the device and service bits of the system status word.
  explicit QelServiceThread(QelServiceHandler* handler);
  // Drops the client and ends the status thread (the client interface goes
  // first: it refers to the status word).
  ~QelServiceThread();
  QelServiceThread(const QelServiceThread&) = delete;
  QelServiceThread& operator=(const QelServiceThread&) = delete;

  // The thread body; returns 0.
  uint32_t Run();

  // True while the handler reports the service running.
  bool ServiceRunning() const;
  // True exactly once each time QEL_STATUS_SVC_CONN is found clear after it
  // was last found set.
  bool NewDisconnect();

 private:
  QelServiceHandler* mHandler;  // not owned
  // Declared before the client interface, which holds a reference to it.
  QelStatusWord mStatus;
  std::unique_ptr<QelServiceDllInterface> mDll;
  uint32_t mClientDropsSeen = 0;  // the interface's drop count as NewDisconnect saw it last
};
