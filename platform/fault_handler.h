#pragma once
// The last word of a process that meets a fault nothing catches.

// Installs a process-wide handler for a fault that no code catches (an access violation, a
// stack overflow or the like, on any thread): a reporter thread started here writes
// "fault 0x<code>" and the faulting thread's stack, one "module+0xoffset" frame per line, to
// standard error, runs `onFault` once (on a thread of its own, given at most 3 s, since the
// faulting thread may hold any lock), and ends the process with the fault's code. A further
// fault on another thread meanwhile waits for that end. On POSIX targets this does nothing (the
// system's core dump serves). Start-up thread; a later call only replaces `onFault`.
void tarvInstallFaultHandler(void (*onFault)());
