// Watches one folder with inotify and tells how names arrived in it: made
// there (bind, open, mkdir) or moved in from elsewhere (rename).
#pragma once

#include <string>
#include <vector>

class FolderEvents {
 public:
  explicit FolderEvents(const std::string& folder);
  ~FolderEvents();
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  // Names made in the folder and names moved into it, from the events
  // queued so far.
  std::vector<std::string> Created();
  std::vector<std::string> MovedIn();

 private:
  void Drain();

  int mFd = -1;
  std::vector<std::string> mCreated;
  std::vector<std::string> mMovedIn;
};
