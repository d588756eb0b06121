/*
 * Records the names that appear in a watched folder by reading inotify events. Both getters first
 * drain the non-blocking descriptor into two lists that are never cleared, so each call returns
 * the names since construction, not since the previous call.
 */
#include "tests/platform/folder_events.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

FolderEvents::FolderEvents(const std::string& folder) {
  mFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (mFd < 0 || ::inotify_add_watch(mFd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    throw std::runtime_error("inotify on " + folder + ": " + std::strerror(errno));
  }
}

FolderEvents::~FolderEvents() {
  if (mFd >= 0) ::close(mFd);
}

std::vector<std::string> FolderEvents::Created() {
  Drain();
  return mCreated;
}

std::vector<std::string> FolderEvents::MovedIn() {
  Drain();
  return mMovedIn;
}

void FolderEvents::Drain() {
  // Events of a call that has returned are queued already: a non-blocking
  // read takes them all.
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(mFd, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string name = event->len > 0 ? std::string(event->name) : std::string();
      if (event->mask & IN_CREATE) mCreated.push_back(name);
      if (event->mask & IN_MOVED_TO) mMovedIn.push_back(name);
      // Records vary in length: len counts the name with its padding zeros and is 0 without a
      // name, so the next record starts at header size plus len.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}
