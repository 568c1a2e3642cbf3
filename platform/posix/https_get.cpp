/*
 * Performs one blocking GET with libcurl's multi interface, so that a cancelled or expired context
 * can interrupt the wait. tarvHttpsGet checks the URL, sets up the handles and drives the transfer
 * in a loop; libcurl calls onBody from inside that loop, on the caller's thread. onBody has
 * Transfer report the status once, then hands on the chunks. An error from the handler is kept in
 * Transfer and returned in place of libcurl's own.
 */
#include "platform/https_get.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace {

struct EasyCloser {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCloser>;

// One transfer's state, reached from libcurl's callbacks.
struct Transfer {
  const tarvHttpsHandler* handler = nullptr;
  CURL* easy = nullptr;
  bool responded = false;
  std::optional<tarvError> failure;  // the handler's error that ended the transfer

  // Tells the handler the status at most once: from the first body chunk or, when no body came,
  // after the loop. False means the handler refused, with its error in failure.
  bool respond() {
    if (responded) return true;
    responded = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (handler->response) {
      if (auto ok = handler->response(static_cast<int>(status)); !ok) {
        failure = ok.error();
        return false;
      }
    }
    return true;
  }
};

// libcurl skips the bodies of redirects it follows, so the first body byte belongs to the final
// response: that is when its status is reported.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // This return value makes libcurl end the transfer with a write error; the real reason is
  // already in failure.
  if (!transfer->respond()) return CURL_WRITEFUNC_ERROR;
  if (length > 0 && transfer->handler->body) {
    // The span views libcurl's own buffer, which is valid only during this call.
    const std::span<const unsigned char> chunk(reinterpret_cast<const unsigned char*>(data),
                                               length);
    if (auto ok = transfer->handler->body(chunk); !ok) {
      transfer->failure = ok.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return length;
}

// The static keeps the first result, so a failed set-up also fails later calls.
bool curlReady() {
  // libcurl's own one-time set-up; thread-safe in the libcurl this links against.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code == CURLE_OK;
}

// Prefers the text libcurl wrote for this transfer; an empty buffer falls back to the general text
// for the code.
tarvError curlError(CURLcode code, const char* detail) {
  std::string text = detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
  return tarvError(std::move(text));
}

}  // namespace

tarvResult<int> tarvHttpsGet(const tarvContext& ctx, std::string_view url,
                             const tarvHttpsHandler& handler, const tarvHttpsOptions& options) {
  if (auto ok = tarvCheckHttpsUrl(url); !ok) return tarvFail(ok.error());
  if (!curlReady()) return tarvFail("libcurl could not be initialised");
  const tarvCancelContext limited = tarvWithTimeout(ctx, options.limit);
  const tarvContext& request = limited.context();

  EasyPtr easy(curl_easy_init());
  // Shared with the wake-up callback, which may still run on another thread after the
  // subscription is dropped.
  std::shared_ptr<CURLM> multi(curl_multi_init(), curl_multi_cleanup);
  if (!easy || !multi) return tarvFail("libcurl: out of memory");

  Transfer transfer;
  transfer.handler = &handler;
  transfer.easy = easy.get();
  char detail[CURL_ERROR_SIZE] = {};
  const std::string address(url);

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, address.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Tarvel-Remote-Support");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return tarvFail("libcurl: add handle");
  // Declared after both handles, so it is destroyed before them: the easy handle must leave the
  // multi handle before either is cleaned up.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi.get(), e};
  // Without the wake-up a cancellation could go unnoticed until the poll's 1000 ms ran out. One
  // that comes just before the poll is remembered by libcurl and ends that poll at once.
  const tarvSubscription wake = request.onDone([multi] { curl_multi_wakeup(multi.get()); });

  std::optional<CURLcode> result;
  while (!result) {
    if (request.done()) return tarvFail(request.errOrCancelled());
    int running = 0;
    if (const CURLMcode m = curl_multi_perform(multi.get(), &running); m != CURLM_OK) {
      return tarvFail(std::string("libcurl: ") + curl_multi_strerror(m));
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == e) result = message->data.result;
    }
    if (result) break;
    if (const CURLMcode m = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        m != CURLM_OK) {
      return tarvFail(std::string("libcurl: ") + curl_multi_strerror(m));
    }
  }

  // Checked before the result: a refusing handler also shows up there, but only as a write error.
  if (transfer.failure) return tarvFail(*transfer.failure);
  if (*result != CURLE_OK) {
    if (request.done()) return tarvFail(request.errOrCancelled());
    return tarvFail(curlError(*result, detail));
  }
  // With an empty body, as in a 204, onBody has not reported the status, so it happens here.
  if (!transfer.respond()) return tarvFail(*transfer.failure);
  // An HTTP error status is still a result: a 404 that the handler accepts is returned as 404.
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}
