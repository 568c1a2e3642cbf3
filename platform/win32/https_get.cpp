#include "platform/https_get.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/background.h"
#include "platform/win32/https_functions.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace {

// Only reached after tarvHttpsGet has found every function loaded.
const tarvHttpsFunctions& api() {
  return *tarvLoadHttpsFunctions();
}

struct InternetCloser {
  void operator()(HINTERNET h) const { api().WinHttpCloseHandle(h); }
};
using InternetPtr = std::unique_ptr<void, InternetCloser>;

// What the caller and the worker that drives WinHTTP share. The worker never calls the handler:
// it hands the status and the body over, and the caller, on its own thread, passes them on.
// WinHTTP under Wine cannot be interrupted in the middle of a read, so the caller may leave
// first; the worker then finishes on its own (bounded by WinHTTP's time-outs) and touches
// nothing but this.
struct Transfer {
  std::mutex mu;
  std::condition_variable cv;
  HINTERNET request = nullptr;  // closed once, by whoever comes first
  bool abandoned = false;       // the caller has left; the worker stops at its next step
  // Worker to caller.
  std::optional<int> status;
  std::deque<std::vector<unsigned char>> chunks;
  std::size_t queued = 0;
  bool finished = false;
  std::optional<tarvError> error;

  // Closing the request is what interrupts a blocked WinHTTP call on Windows.
  // Outside the lock: the interrupted worker may need it on its way out.
  void closeRequest() {
    HINTERNET handle = nullptr;
    {
      std::lock_guard lock(mu);
      handle = std::exchange(request, nullptr);
    }
    if (handle != nullptr) api().WinHttpCloseHandle(handle);
  }
  void abandon() {
    {
      std::lock_guard lock(mu);
      abandoned = true;
    }
    cv.notify_all();
    closeRequest();
  }
};

// At most this much body waits for the caller; the worker pauses beyond it.
constexpr std::size_t kQueueLimit = 1024 * 1024;

tarvError winHttpError(std::string_view what) {
  return tarvWinHttpError(what, GetLastError());
}

// The worker's half: one synchronous WinHTTP request from send to the end of the body.
struct Request {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;
  bool secure = true;
  DWORD timeoutMs = 0;
};

tarvStatus runRequest(Transfer& transfer, Request& r) {
  // The system's proxy settings, as an ordinary client of this computer would use them; older
  // systems only know the WinHTTP default.
  InternetPtr session(api().WinHttpOpen(L"Tarvel-Remote-Support",
                                        WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    session.reset(api().WinHttpOpen(L"Tarvel-Remote-Support", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session) return tarvFail(winHttpError("WinHttpOpen"));
  // The caller enforces the overall limit; these only bound a worker the caller has left.
  const int ms = static_cast<int>(r.timeoutMs);
  api().WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);

  InternetPtr connection(api().WinHttpConnect(session.get(), r.host.c_str(), r.port, 0));
  if (!connection) return tarvFail(winHttpError("connect"));
  HINTERNET h = api().WinHttpOpenRequest(connection.get(), L"GET", r.path.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         r.secure ? WINHTTP_FLAG_SECURE : 0);
  if (h == nullptr) return tarvFail(winHttpError("request"));
  {
    std::lock_guard lock(transfer.mu);
    transfer.request = h;
    if (transfer.abandoned) {
      api().WinHttpCloseHandle(h);
      transfer.request = nullptr;
      return {};
    }
  }
  struct CloseAtEnd {
    Transfer& transfer;
    ~CloseAtEnd() { transfer.closeRequest(); }
  } closeAtEnd{transfer};

  if (!api().WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                0)) {
    return tarvFail(winHttpError("send request"));
  }
  if (!api().WinHttpReceiveResponse(h, nullptr)) return tarvFail(winHttpError("receive response"));
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!api().WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
    return tarvFail(winHttpError("status"));
  }
  {
    std::lock_guard lock(transfer.mu);
    transfer.status = static_cast<int>(status);
  }
  transfer.cv.notify_all();

  for (;;) {
    {
      std::unique_lock lock(transfer.mu);
      transfer.cv.wait(lock, [&] { return transfer.abandoned || transfer.queued < kQueueLimit; });
      if (transfer.abandoned) return {};
    }
    std::vector<unsigned char> chunk(64 * 1024);
    DWORD read = 0;
    if (!api().WinHttpReadData(h, chunk.data(), static_cast<DWORD>(chunk.size()), &read)) {
      return tarvFail(winHttpError("read body"));
    }
    if (read == 0) return {};
    chunk.resize(read);
    {
      std::lock_guard lock(transfer.mu);
      transfer.queued += chunk.size();
      transfer.chunks.push_back(std::move(chunk));
    }
    transfer.cv.notify_all();
  }
}

}  // namespace

tarvResult<int> tarvHttpsGet(const tarvContext& ctx, std::string_view url,
                             const tarvHttpsHandler& handler, const tarvHttpsOptions& options) {
  if (auto ok = tarvCheckHttpsUrl(url); !ok) return tarvFail(ok.error());
  if (const auto& functions = tarvLoadHttpsFunctions(); !functions) {
    return tarvFail(functions.error());
  }
  const tarvCancelContext limited = tarvWithTimeout(ctx, options.limit);
  const tarvContext& requestCtx = limited.context();

  Request request;

  const std::wstring address = tarvWide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!api().WinHttpCrackUrl(address.c_str(), 0, 0, &parts))
    return tarvFail(winHttpError("address"));
  request.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  request.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) {
    // The fragment is not part of the request.
    std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    request.path += extra.substr(0, extra.find(L'#'));
  }
  if (request.path.empty()) request.path = L"/";
  request.port = parts.nPort;
  request.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  const auto limitMs = std::chrono::duration_cast<std::chrono::milliseconds>(options.limit).count();
  request.timeoutMs = static_cast<DWORD>(std::clamp<long long>(limitMs, 1, 0x7FFFFFFF));

  auto transfer = std::make_shared<Transfer>();
  auto started = tarvStartDetached([transfer, request = std::move(request)]() mutable {
    tarvStatus result = runRequest(*transfer, request);
    {
      std::lock_guard lock(transfer->mu);
      transfer->finished = true;
      if (!result) transfer->error = result.error();
    }
    transfer->cv.notify_all();
  });
  if (!started) return tarvFail("start download: " + started.error().message());
  struct LeaveAtEnd {
    Transfer& transfer;
    ~LeaveAtEnd() { transfer.abandon(); }
  } leaveAtEnd{*transfer};
  const tarvSubscription wake = requestCtx.onDone([transfer] {
    // Through the lock, so a caller between its check and its wait still hears this.
    { std::lock_guard lock(transfer->mu); }
    transfer->cv.notify_all();
    transfer->closeRequest();
  });

  bool responded = false;
  for (;;) {
    std::optional<int> status;
    std::vector<unsigned char> chunk;
    bool finished = false;
    std::optional<tarvError> error;
    {
      std::unique_lock lock(transfer->mu);
      transfer->cv.wait(lock, [&] {
        return requestCtx.done() || (!responded && transfer->status) || !transfer->chunks.empty() ||
               transfer->finished;
      });
      if (requestCtx.done()) return tarvFail(requestCtx.errOrCancelled());
      if (!responded && transfer->status) {
        status = transfer->status;
      } else if (!transfer->chunks.empty()) {
        chunk = std::move(transfer->chunks.front());
        transfer->chunks.pop_front();
        transfer->queued -= chunk.size();
      } else {
        finished = true;
        error = transfer->error;
      }
    }
    transfer->cv.notify_all();  // room in the queue again

    if (status) {
      responded = true;
      if (handler.response) {
        if (auto ok = handler.response(*status); !ok) return tarvFail(ok.error());
      }
    } else if (!chunk.empty()) {
      if (handler.body) {
        if (auto ok = handler.body(std::span<const unsigned char>(chunk)); !ok) {
          return tarvFail(ok.error());
        }
      }
    } else if (finished) {
      if (error) return tarvFail(*error);
      std::lock_guard lock(transfer->mu);
      if (!transfer->status) return tarvFail("receive response: no answer");
      return *transfer->status;
    }
  }
}
