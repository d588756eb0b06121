// QelRefusalLog: the Error lines of refused connections, at most one per
// user per minute.
//
// A process of another user can connect to a port as fast as the port takes
// connections, and in whatever way it likes: staying, leaving before it is
// looked at (its user then cannot be found), or holding a port the other
// side connects to. Each refusal is worth knowing about, but a line for each
// lets such a process push everything else out of the log. So refusals are
// counted per user (the user the refusal names, or one count for all peers
// whose user could not be found), whatever the refusal's text: the first
// refusal of a user is logged, later ones within a minute of that line are
// only counted, and the first one after the minute is logged together with
// the count of those not logged since the last line. A flood of any shape
// adds about one line per user per minute.
//
// Thread-safe; the lines go to the platform log (the process's own log).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QelRefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  // The user of refusals whose peer's user could not be found.
  static constexpr int64_t kUnknownUser = -1;
  // Users remembered at once; a further user takes the place of the one
  // whose last line is oldest.
  static constexpr size_t kMaxUsers = 64;
  static constexpr Clock::duration kSpan = std::chrono::seconds(60);

  // Logs the refusal's text as an Error line, unless a line for `user` was
  // logged within the last minute: then the refusal is only counted. The
  // text is made only when it is logged.
  void Refused(int64_t user, const std::function<std::string()>& text) { Refused(user, text, Clock::now()); }
  // The same at the given time; true when a line was written.
  bool Refused(int64_t user, const std::function<std::string()>& text, Clock::time_point now);

 private:
  struct Entry {
    int64_t user;
    Clock::time_point lastLine;
    uint64_t unlogged;
  };
  std::mutex mMutex;
  std::vector<Entry> mEntries;
};
