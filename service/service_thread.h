// The service's worker thread. This body waits for the service to run and
// then, while it runs, takes the codes of the control mailbox and logs
// them; the device work comes into this loop.
#pragma once

#include <cstdint>

class QelServiceHandler;

class QelServiceThread {
 public:
  explicit QelServiceThread(QelServiceHandler* handler);

  // The thread body; returns 0.
  uint32_t Run();

  // True while the handler reports the service running.
  bool ServiceRunning() const;

 private:
  QelServiceHandler* mHandler;  // not owned
};
