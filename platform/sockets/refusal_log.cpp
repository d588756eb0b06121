#include "platform/sockets/refusal_log.h"

#include <algorithm>

#include "platform/log/platform_log.h"

bool QelRefusalLog::Refused(int64_t user, const std::function<std::string()>& text, Clock::time_point now) {
  uint64_t unlogged = 0;
  Clock::duration since{};
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto entry = std::find_if(mEntries.begin(), mEntries.end(), [user](const Entry& e) { return e.user == user; });
    if (entry != mEntries.end()) {
      if (now - entry->lastLine < kSpan) {
        ++entry->unlogged;
        return false;
      }
      unlogged = entry->unlogged;
      since = now - entry->lastLine;
      entry->lastLine = now;
      entry->unlogged = 0;
    } else {
      if (mEntries.size() >= kMaxUsers) {
        *std::min_element(mEntries.begin(), mEntries.end(),
                          [](const Entry& a, const Entry& b) { return a.lastLine < b.lastLine; }) = Entry{user, now, 0};
      } else {
        mEntries.push_back(Entry{user, now, 0});
      }
    }
  }
  if (unlogged == 0) {
    QelPlatformLog(QelPlatformLogLevel::Error, text());
  } else {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    QelPlatformLog(QelPlatformLogLevel::Error, text() + " (" + std::to_string(unlogged) +
                                                   " more refusals of this user in the last " +
                                                   std::to_string(seconds) + " s not logged)");
  }
  return true;
}
