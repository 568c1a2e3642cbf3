#pragma once
// Kit preparation and the session task.

#include <filesystem>
#include <functional>
#include <string_view>

#include "adb/adb_server.h"
#include "base/error.h"
#include "base/signal.h"
#include "platform/file.h"
#include "session/config.h"
#include "session/ui.h"

class tarvSessionOps;

// What preparation leaves for the program start to release at the program's end.
struct tarvKitHandles {
  tarvFilePtr errFile;            // last-session.err, the process's standard error
  tarvFilePtr logFile;            // last-session.log
  std::function<void()> release;  // frees the single-instance lock; on the thread that took it
};

struct tarvPreparedKit {
  std::filesystem::path workDir;
  tarvConfig config;
};

// The end of a run, in its one order: stops the servers (waiting for the proof that they ended),
// detaches the log from the model (the session may still print), closes the log and error
// files, then frees the instance lock. False when a server could not be proven ended. Blocks up
// to the servers' stop limits; the thread that prepared the kit.
bool tarvEndRun(tarvResources& resources, tarvUI& ui, tarvKitHandles& handles);

// %LOCALAPPDATA%\Tarvel\service; creates nothing.
[[nodiscard]] tarvResult<std::filesystem::path> tarvWorkDir();
// Configuration, work directory, error file, single-instance lock, session log, in that order;
// fills `handles` as it goes. Runs on the window thread (the lock is bound to it).
[[nodiscard]] tarvResult<tarvPreparedKit> tarvPrepareKit(tarvKitHandles& handles,
                                                         std::string_view builtInConfig);

// From here on a fault that no code catches, on any thread, stops the servers of `resources`
// (the context cancelled, the current server killed) before the process ends; its report goes
// to standard error, which preparation points at last-session.err. Null hands the servers back:
// call it so before `resources` goes. Never blocks; the start-up thread.
void tarvStopServersOnFault(tarvResources* resources);

struct tarvSessionTaskArgs {
  tarvResources& resources;
  std::filesystem::path workDir;
  tarvUI& ui;
  tarvConfig config;
  tarvSignal* sessionDone = nullptr;  // closed at the end when present
  tarvView* view = nullptr;           // receives tarvDone at the end when present
  tarvSessionOps* ops = nullptr;      // the session's operations (tarvRealSessionOps())
};

// The body of the session task: runs the session, catches an internal fault, stops every
// private server, finalizes and reports done, on every way out. Blocks for the session's life.
// Returns the exit code.
int tarvSessionTask(tarvSessionTaskArgs args);
