// Watches the service's progress file for the command line: the file's
// length in bytes is the percentage done of the flash operation that runs.
// Beside it, the failure file holds the reason when the operation failed.
//
// The service removes both files at the start of every operation, makes
// the progress file anew, leaves it at its final length when the operation
// ends, and removes it again when the flash store goes at re-detection,
// moments after the last percent was written; a failing operation leaves
// the failure file until the next operation starts. So the watch
// - ignores the files that were at the paths before the control was sent
//   (it keeps them open, so their inode numbers cannot be given to fresh
//   files and both are told apart by identity alone);
// - keeps the fresh progress file open and reads its length from the open
//   file, so its removal does not hide the 100 % it reached;
// - moves to a newer progress file that appears at the path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QelProgressFileWatch {
 public:
  // The mapped paths of the progress file and of the failure file (none:
  // no failure is watched for).
  explicit QelProgressFileWatch(std::string progressPath, std::string failurePath = {});
  ~QelProgressFileWatch();
  QelProgressFileWatch(const QelProgressFileWatch&) = delete;
  QelProgressFileWatch& operator=(const QelProgressFileWatch&) = delete;

  // Notes the files now at the paths (if any) as ones an earlier run left.
  void NoteStale();

  // Opens the file at the path unless it is the stale one. True once a
  // fresh file is open.
  bool TryOpen();
  bool IsOpen() const { return mFd >= 0; }

  // Moves to a newer file at the path when there is one, then answers the
  // open file's length in bytes (0 when none is open).
  int64_t Length();

  // The reason in a fresh failure file, once its line is complete, made
  // safe to print on a terminal; nothing while there is none.
  std::optional<std::string> Failure() const;

  // Closes the open file and forgets the stale ones.
  void Close();

 private:
  // The open descriptor of the file at `path` when it is a regular file and
  // neither `stale` nor `open`; -1 otherwise.
  static int OpenIfNew(const std::string& path, int stale, int open);

  std::string mPath;
  std::string mFailurePath;
  int mStaleFd = -1;
  int mStaleFailureFd = -1;
  int mFd = -1;
};

// The text with every byte that could steer a terminal replaced by '?':
// control characters (C0, DEL and, in UTF-8, C1) and bytes that are no
// well-formed UTF-8. Printable ASCII and other UTF-8 characters stay.
std::string QelTerminalSafeText(std::string_view text);
