#include "front/main_window.h"
#include "session/config.h"
#include "session/session_ops.h"

tarvKitSteps tarvRealKitSteps() {
  tarvKitSteps steps;
  steps.prepare = [](tarvKitHandles& handles) {
    return tarvPrepareKit(handles, tarvBuiltInConfig());
  };
  // The operations live on the session thread for the session's life.
  steps.sessionTask = [](tarvSessionTaskArgs args) {
    const std::unique_ptr<tarvSessionOps> ops = tarvRealSessionOps();
    args.ops = ops.get();
    return tarvSessionTask(std::move(args));
  };
  steps.finalize = [](tarvUI& ui, const std::optional<tarvError>& error, bool stopped, bool note) {
    return tarvFinalize(ui, error, stopped, note);
  };
  return steps;
}
