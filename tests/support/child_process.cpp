/*
 * Starts a program with its standard output on a pipe and collects that output line by line.
 * Nothing reads in the background: the pipe is read only inside WaitForLine, Count and Wait,
 * through ReadSome, which splits the bytes into lines and notes when each was read. Wait reaps the
 * child and clears mPid, after which Terminate and Kill no longer signal anything.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

extern char** environ;

ChildProcess::ChildProcess(const std::string& path, std::vector<std::string> args) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy made on descriptor 1 does not
  // inherit the flag and stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&mPid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  mOut = fds[0];
  if (rc != 0) {
    mPid = -1;
    throw std::runtime_error("spawn " + path);
  }
}

ChildProcess::~ChildProcess() {
  Kill();
  ::close(mOut);
}

// A time-out also returns true; false means end of output or a read error.
bool ChildProcess::ReadSome(int limitMs) {
  pollfd p{mOut, POLLIN, 0};
  if (::poll(&p, 1, std::max(limitMs, 0)) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(mOut, buf, sizeof buf);
  if (n <= 0) return false;
  mPartial.append(buf, static_cast<size_t>(n));
  for (size_t end; (end = mPartial.find('\n')) != std::string::npos;) {
    mLines.push_back(mPartial.substr(0, end));
    mTimes.push_back(Clock::now());
    mPartial.erase(0, end + 1);
  }
  return true;
}

bool ChildProcess::WaitForLine(const std::string& line, int limitMs, size_t from, Clock::time_point* at) {
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  // i is kept across reads, so each line is compared once.
  for (size_t i = from;;) {
    for (; i < mLines.size(); ++i) {
      if (mLines[i] == line) {
        if (at) *at = mTimes[i];
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
  }
}

std::string ChildProcess::Output() const {
  std::string text;
  for (const std::string& line : mLines) text += line + "\n";
  return text + mPartial;
}

size_t ChildProcess::Count(const std::string& line) {
  // Starts from a size mLines cannot have, so at least one read is tried; the loop ends when a
  // read completes no line.
  for (size_t before = ~size_t{0}; before != mLines.size();) {
    before = mLines.size();
    if (!ReadSome(0)) break;
  }
  return static_cast<size_t>(std::count(mLines.begin(), mLines.end(), line));
}

int ChildProcess::Wait(int limitMs) {
  if (mPid <= 0) return -1;
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(mPid, &status, WNOHANG);
    if (r == mPid) {
      // The system may reuse the process id once the child is reaped, so it is forgotten at once.
      mPid = -1;
      // The child has closed its end: read up to the end of its output.
      for (int i = 0; i < 100 && ReadSome(100); ++i) {
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (Clock::now() >= end) return -1;
    // Reading while waiting keeps a child with much output from blocking on a full pipe and never
    // ending.
    ReadSome(10);
  }
}

int ChildProcess::Terminate(int limitMs) {
  if (mPid <= 0) return -1;
  ::kill(mPid, SIGTERM);
  return Wait(limitMs);
}

void ChildProcess::Kill() {
  if (mPid <= 0) return;
  ::kill(mPid, SIGKILL);
  int status = 0;
  ::waitpid(mPid, &status, 0);
  mPid = -1;
}
