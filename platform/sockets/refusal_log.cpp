#include "platform/sockets/refusal_log.h"

#include <algorithm>

#include "platform/log/platform_log.h"

namespace {

// What a line adds for the refusals of `whose` counted and not logged since
// `since`.
std::string UnloggedNote(uint64_t count, const char* whose, QelRefusalLog::Clock::duration since) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return " (" + std::to_string(count) + " more refusals of " + whose + " in the last " + std::to_string(seconds) +
         " s not logged)";
}

}  // namespace

void QelRefusalLog::CountAmongOthers(uint64_t n, Clock::time_point since) {
  if (n == 0) return;
  mOthers.countedSince = mOthers.unlogged == 0 ? since : std::min(mOthers.countedSince, since);
  mOthers.unlogged += n;
}

bool QelRefusalLog::Refused(int64_t user, const std::function<std::string()>& text, Clock::time_point now) {
  // What the line adds to the refusal's text; empty for none.
  std::string note;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto entry = std::find_if(mEntries.begin(), mEntries.end(), [user](const Entry& e) { return e.user == user; });
    if (entry != mEntries.end()) {
      if (now - entry->lastLine < kSpan) {
        ++entry->unlogged;
        return false;
      }
      if (entry->unlogged != 0) note = UnloggedNote(entry->unlogged, "this user", now - entry->lastLine);
      entry->lastLine = now;
      entry->unlogged = 0;
    } else if (mEntries.size() < kMaxUsers) {
      mEntries.push_back(Entry{user, now, 0});
    } else {
      // The place of the user whose last line is oldest, once its minute
      // is over; a place taken sooner would let the lines grow with the
      // number of users.
      auto oldest = std::min_element(mEntries.begin(), mEntries.end(),
                                     [](const Entry& a, const Entry& b) { return a.lastLine < b.lastLine; });
      if (now - oldest->lastLine >= kSpan) {
        CountAmongOthers(oldest->unlogged, oldest->lastLine);
        *oldest = Entry{user, now, 0};
      } else if (mOthers.lastLine && now - *mOthers.lastLine < kSpan) {
        CountAmongOthers(1, now);
        return false;
      } else {
        if (mOthers.unlogged != 0) {
          note = UnloggedNote(mOthers.unlogged, "other users", now - mOthers.countedSince);
        } else {
          note = " (more than " + std::to_string(kMaxUsers) +
                 " users refused within a minute: further users' refusals are logged once a minute)";
        }
        mOthers.lastLine = now;
        mOthers.unlogged = 0;
      }
    }
  }
  QelPlatformLog(QelPlatformLogLevel::Error, text() + note);
  return true;
}
