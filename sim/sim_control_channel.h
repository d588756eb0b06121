// The simulator's control channel: a Unix stream socket, mode 0600, that
// takes the text commands of sim_control_commands.h one per line and answers
// each with one line. Up to QEL_SIM_CONTROL_MAX_CLIENTS clients are served
// side by side on one thread of the channel's own; the commands act on the
// devices under their locks.
//
// No call of that thread blocks but its wait for the sockets and the stop:
// answers go out without blocking, a client's further commands are taken
// only once its earlier answers have gone, and a client that leaves answers
// unread for the stall limit is dropped. A client that stops reading thus
// holds up neither the other clients nor the destructor.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class QelSimFtBackend;

// Clients served at once; one more is told "error too many clients" and
// closed.
inline constexpr size_t QEL_SIM_CONTROL_MAX_CLIENTS = 8;
// How long a client may leave its answers unread (no byte of them taken)
// before it is dropped.
inline constexpr std::chrono::milliseconds QEL_SIM_CONTROL_STALL_LIMIT{2000};

class QelSimControlChannel {
 public:
  explicit QelSimControlChannel(QelSimFtBackend& bus,
                                std::chrono::milliseconds stallLimit = QEL_SIM_CONTROL_STALL_LIMIT);
  // Stops the thread, closes every client and removes the socket.
  ~QelSimControlChannel();
  QelSimControlChannel(const QelSimControlChannel&) = delete;
  QelSimControlChannel& operator=(const QelSimControlChannel&) = delete;

  // Creates the socket at the path and starts serving; false with the
  // reason. An existing socket at the path is replaced; any other file there
  // is left alone and refused. The socket is made inside a private folder
  // and moved into place, so it is never reachable with wider rights.
  bool Start(const std::string& path, std::string* error);

 private:
  struct Client;

  void Run();
  // Takes one waiting connection as a client, or tells it the channel is
  // full and closes it.
  void Accept(std::vector<Client>& clients);
  // Takes what the client sent and answers its complete lines; false when
  // the client is gone.
  bool Receive(Client& client);
  // Sends what the socket takes of the pending answers; false when the
  // client is gone or is to be closed now.
  bool Flush(Client& client);
  bool Stopping() const { return mStop.load(); }

  QelSimFtBackend& mBus;
  const std::chrono::milliseconds mStallLimit;
  std::string mPath;
  ino_t mInode = 0;
  int mListen = -1;
  int mWake[2] = {-1, -1};
  std::atomic<bool> mStop{false};
  std::thread mThread;
};
