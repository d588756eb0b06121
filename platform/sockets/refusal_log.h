// QelRefusalLog: the Error lines of refused connections, a bounded number a
// minute whatever the refusals and however many users make them.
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
// the count of those not logged since the last line.
//
// Up to kMaxUsers users are remembered so, each with its own minute. A user
// takes the place of one whose last line is a minute old or older; while
// every remembered user has had a line within the last minute, the refusals
// of any further user are counted together as the others': one line a
// minute for all of them, with the count of their refusals not logged. A
// remembered user's count not yet logged when its place is taken joins the
// others' count. So a flood of any shape, from any number of users, adds at
// most kMaxUsers + 1 lines a minute.
//
// Thread-safe; the lines go to the platform log (the process's own log).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QelRefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  // The user of refusals whose peer's user could not be found.
  static constexpr int64_t kUnknownUser = -1;
  // Users remembered at once, each logged once a minute.
  static constexpr size_t kMaxUsers = 64;
  static constexpr Clock::duration kSpan = std::chrono::seconds(60);

  // Logs the refusal's text as an Error line, unless a line for `user` (or
  // for the others, when `user` has no place) was logged within the last
  // minute: then the refusal is only counted. The text is made only when it
  // is logged.
  void Refused(int64_t user, const std::function<std::string()>& text) { Refused(user, text, Clock::now()); }
  // The same at the given time; true when a line was written.
  bool Refused(int64_t user, const std::function<std::string()>& text, Clock::time_point now);

 private:
  struct Entry {
    int64_t user;
    Clock::time_point lastLine;
    uint64_t unlogged;
  };
  // The refusals of users without a place: when their last line was
  // written (none yet: nullopt), and those counted since, which happened
  // at or after countedSince.
  struct Others {
    std::optional<Clock::time_point> lastLine;
    uint64_t unlogged = 0;
    Clock::time_point countedSince{};
  };
  // Counts `n` refusals made at or after `since` among the others'.
  void CountAmongOthers(uint64_t n, Clock::time_point since);

  std::mutex mMutex;
  std::vector<Entry> mEntries;
  Others mOthers;
};
