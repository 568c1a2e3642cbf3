#pragma once
// The sshd logins behind the relay's handlers, found through /proc: each login is one sshd
// process of the account, and a handler runs below it. Processes under another root directory
// (another relay chrooted on the same machine) are never this relay's.

#include <sys/types.h>

#include <string_view>
#include <vector>

// The sshd process of the login that `pid` runs in: its nearest ancestor named sshd that runs
// as `uid`; 0 when there is none. Reads /proc; any thread.
[[nodiscard]] pid_t tarvLoginOf(pid_t pid, uid_t uid);

// Processes whose whole command line, words joined by single blanks, is `commandLine`.
[[nodiscard]] std::vector<pid_t> tarvProcessesRunning(std::string_view commandLine);

// Ends the logins (of `uid`) in which `commandLine` runs, except the one of `self`; returns
// how many it signalled.
int tarvEndLoginsRunning(std::string_view commandLine, uid_t uid, pid_t self);

// Ends the logins of `uid` older than `graceSeconds` in which no process whose command line
// contains `needle` runs; returns how many it signalled. Needs root.
int tarvEndLoginsWithout(std::string_view needle, uid_t uid, double graceSeconds);
