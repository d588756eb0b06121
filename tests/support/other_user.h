// Another user for tests that need one, without an account: a child process
// that drops to a uid no account uses (and the group of the same number,
// with no supplementary groups). Only root can drop to another user; tests
// skip themselves otherwise.
#pragma once

#include <sys/types.h>

#include <functional>

// A uid that no account of this machine has (from 64000 up).
uid_t UnusedUid();

// Forks a child that becomes `uid` and then returns `body`'s result as its
// exit status (0xFF when it cannot become that user); the child's pid, -1
// when the fork fails.
pid_t ForkAsUser(uid_t uid, const std::function<int()>& body);

// Becomes `uid` (group `uid`, no supplementary groups) for the rest of the
// process; false when that is not possible.
bool BecomeUser(uid_t uid);

// Waits for a child: its exit status, -1 when it was killed or cannot be
// waited for.
int WaitForChild(pid_t pid);
