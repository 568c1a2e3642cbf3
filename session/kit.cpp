#include "session/kit.h"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "platform/env.h"
#include "platform/fault_handler.h"
#include "platform/single_instance.h"
#include "platform/stack_trace.h"
#include "platform/stderr_redirect.h"
#include "session/driver.h"
#include "session/finalize.h"
#include "session/session_ops.h"

namespace {
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The private servers of this run, for the last word of a fault no code catches.
std::atomic<tarvResources*> gFaultResources{nullptr};

void stopServersOnFault() {
  if (tarvResources* resources = gFaultResources.load()) resources->stop();
}
}  // namespace

void tarvStopServersOnFault(tarvResources* resources) {
  gFaultResources = resources;
  if (resources) tarvInstallFaultHandler(stopServersOnFault);
}

tarvResult<std::filesystem::path> tarvWorkDir() {
  const auto base = tarvGetEnv("LOCALAPPDATA");
  if (!base || base->empty()) return tarvFail("не найден каталог LOCALAPPDATA");
  return tarvPath(*base) / "Tarvel" / "service";
}

tarvResult<tarvPreparedKit> tarvPrepareKit(tarvKitHandles& handles,
                                           std::string_view builtInConfig) {
  auto config = tarvDecodeConfig(builtInConfig);
  if (!config) return tarvFail(config.error());
  auto workDir = tarvWorkDir();
  if (!workDir) return tarvFail(workDir.error());
  std::error_code ec;
  std::filesystem::create_directories(*workDir, ec);
  if (ec) return tarvFail(ec.message());

  // The error file first: a second kit empties it before it finds the lock taken, but it never
  // reaches the running kit's session log below.
  if (auto err = tarvOpenFile(*workDir / "last-session.err", "wb")) {
    handles.errFile = std::move(*err);
    (void)tarvRedirectStderr(handles.errFile.get());
  }
  auto lock = tarvSingleInstance();
  if (!lock) return tarvFail("Комплект уже запущен на этом компьютере.");
  auto held = std::make_shared<tarvInstanceLock>(std::move(*lock));
  handles.release = [held] { held->release(); };

  auto log = tarvOpenFile(*workDir / "last-session.log", "w+b");
  if (!log) return tarvFail(log.error());
  handles.logFile = std::move(*log);
  return tarvPreparedKit{*workDir, *config};
}

int tarvSessionTask(tarvSessionTaskArgs args) {
  tarvSessionOps* ops = args.ops;
  bool accessSeen = false;
  std::optional<tarvError> held;
  try {
    if (!ops) throw std::logic_error("the session task was started without its operations");
    auto result = tarvRun(args.resources.ctx(), args.resources, args.workDir, args.ui, accessSeen,
                          args.config, *ops);
    if (!result) held = result.error();
  } catch (const std::exception& fault) {
    args.ui.println(std::string("panic: ") + fault.what() + "\n" + tarvStackTrace());
    held = tarvError("Внутренняя ошибка комплекта. Сообщите инженеру. " + firstLine(fault.what()));
  } catch (...) {
    args.ui.println("panic: unknown fault\n" + tarvStackTrace());
    held = tarvError("Внутренняя ошибка комплекта. Сообщите инженеру. unknown fault");
  }
  args.resources.stop();
  const bool stopped = args.resources.stopAll();
  const tarvFinalResult final = tarvFinalize(args.ui, held, stopped, accessSeen);
  if (args.sessionDone) args.sessionDone->close();
  if (args.view) args.view->tarvDone(final.exitCode, stopped);
  return final.exitCode;
}

bool tarvEndRun(tarvResources& resources, tarvUI& ui, tarvKitHandles& handles) {
  resources.stop();
  const bool stopped = resources.stopAll();
  if (handles.logFile) {
    ui.tarvSetLog(nullptr);
    handles.logFile.reset();
  }
  handles.errFile.reset();
  if (handles.release) handles.release();
  handles.release = nullptr;
  return stopped;
}
