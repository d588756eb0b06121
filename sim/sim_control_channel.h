// The simulator's control channel: a Unix stream socket, mode 0600, that
// takes the text commands of sim_control_commands.h one per line and answers
// each with one line. One client is served at a time, on a thread of the
// channel's own; the commands act on the devices under their locks.
#pragma once

#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>

class QelSimFtBackend;

class QelSimControlChannel {
 public:
  explicit QelSimControlChannel(QelSimFtBackend& bus);
  // Stops the thread and removes the socket.
  ~QelSimControlChannel();
  QelSimControlChannel(const QelSimControlChannel&) = delete;
  QelSimControlChannel& operator=(const QelSimControlChannel&) = delete;

  // Creates the socket at the path and starts serving; false with the
  // reason. An existing socket at the path is replaced; any other file there
  // is left alone and refused. The socket is made inside a private folder
  // and moved into place, so it is never reachable with wider rights.
  bool Start(const std::string& path, std::string* error);

 private:
  void Run();
  // Serves one client until it leaves or the channel stops.
  void Serve(int client);
  bool Stopping() const { return mStop.load(); }

  QelSimFtBackend& mBus;
  std::string mPath;
  ino_t mInode = 0;
  int mListen = -1;
  int mWake[2] = {-1, -1};
  std::atomic<bool> mStop{false};
  std::thread mThread;
};
