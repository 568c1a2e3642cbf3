#include "adb/platform_tools.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "adb/bare_name.h"
#include "adb/file_sha.h"
#include "adb/tools_archive.h"
#include "platform/file.h"
#include "platform/new_file.h"
#include "platform/temp_file.h"

namespace {

constexpr const char* kInstalledDir = "platform-tools";
constexpr const char* kEntryPrefix = "platform-tools/";
constexpr const char* kDownloading = "Скачиваю Google platform-tools (около 8 МБ)...";
constexpr const char* kChecking = "Проверка компонентов";
constexpr const char* kBadName = "неверное имя файла platform-tools";
constexpr const char* kUnpackMismatch =
    "Файлы platform-tools не совпадают с ожидаемыми после распаковки. Перезагрузите компьютер и "
    "запустите снова.";

// Bounds for a download or an entry whose size the pin does not give: far above the real
// archive (about 8 MB) and its largest file, far below what fills the owner's disk.
constexpr std::uint64_t kDownloadLimit = 256ull * 1024 * 1024;
constexpr std::uint64_t kEntryLimit = 64ull * 1024 * 1024;

// Twice the pinned size leaves room for a server that pads; past it the body is not the archive.
std::uint64_t downloadBound(const tarvPlatformPin& pin) {
  if (pin.Size == 0) return kDownloadLimit;
  return pin.Size > UINT64_MAX / 2 ? UINT64_MAX : 2 * pin.Size;
}

std::uint64_t entryBound(const tarvPlatformPin& pin, const std::string& name) {
  const auto it = pin.Sizes.find(name);
  return it == pin.Sizes.end() ? kEntryLimit : it->second;
}

// The download failure: its technical cause between the two fixed parts.
std::string downloadFailure(std::string_view cause) {
  return "Не удалось скачать platform-tools: " + std::string(cause) +
         "\nПроверьте подключение к интернету.";
}

tarvError downloadError(const tarvError& cause) {
  return tarvError(downloadFailure(cause.message()), cause.kind());
}

tarvError statusError(int status) {
  return tarvError(downloadFailure("HTTP " + std::to_string(status)));
}

tarvError digestError(const std::string& digest) {
  return tarvError("Скачанный файл не совпадает с ожидаемым (SHA-256 " + digest +
                   "). Сообщите инженеру.");
}

tarvError pathError(std::string_view op, const std::filesystem::path& path,
                    const std::error_code& ec) {
  return tarvError(std::string(op) + " " + tarvPathText(path) + ": " + ec.message());
}

// Megabytes to one decimal, as the owner reads them: 8,1.
std::string megabytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMB = 1024 * 1024;
  const std::uint64_t tenths = (bytes / kMB) * 10 + ((bytes % kMB) * 10 + kMB / 2) / kMB;
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

// The download's share of the expected size in the state line, refreshed every half second of
// the clock by its own timer, so that a transfer that stalls, even before its first byte, shows a
// number that stops moving. The count is set on the session task; the timer only reads it.
class DownloadProgress {
 public:
  DownloadProgress(tarvClock& clock, tarvReporter& reporter, std::uint64_t expected)
      : state_(std::make_shared<State>(clock, reporter, expected)) {
    std::lock_guard lock(state_->mu);
    state_->show();
    arm(state_);
  }
  ~DownloadProgress() {
    std::unique_ptr<tarvTimer> timer;
    {
      std::lock_guard lock(state_->mu);
      state_->stopped = true;
      timer = std::move(state_->timer);
    }
  }
  DownloadProgress(const DownloadProgress&) = delete;
  DownloadProgress& operator=(const DownloadProgress&) = delete;

  void received(std::uint64_t bytes) {
    std::lock_guard lock(state_->mu);
    state_->received = bytes;
  }

 private:
  struct State {
    State(tarvClock& c, tarvReporter& r, std::uint64_t e) : clock(c), reporter(r), expected(e) {}
    // Called with mu held; the reporter never calls back.
    void show() {
      std::string text = std::string(kChecking) + ": " + megabytes(received);
      if (expected != 0) text += " из " + megabytes(expected);
      text += " МБ";
      if (text == shown) return;
      shown = text;
      reporter.setState("prepare", text);
    }

    tarvClock& clock;
    tarvReporter& reporter;
    const std::uint64_t expected;
    std::mutex mu;
    std::uint64_t received = 0;
    std::string shown;
    bool stopped = false;
    std::unique_ptr<tarvTimer> timer;
  };

  // Called with mu held. A tick that runs after the destructor has begun finds `stopped`.
  static void arm(const std::shared_ptr<State>& state) {
    state->timer = state->clock.after(std::chrono::milliseconds(500), [state] {
      std::unique_ptr<tarvTimer> spent;
      std::lock_guard lock(state->mu);
      if (state->stopped) return;
      state->show();
      spent = std::move(state->timer);
      arm(state);
    });
  }

  std::shared_ptr<State> state_;
};

tarvStatus writeAll(std::FILE* file, const std::filesystem::path& path,
                    std::span<const unsigned char> data) {
  if (data.empty()) return {};
  if (std::fwrite(data.data(), 1, data.size(), file) != data.size()) {
    return tarvFail("write " + tarvPathText(path) + ": " + std::strerror(errno));
  }
  return {};
}

// Step 10.3 to 10.5 for one pinned file: entry -> new file in the staging folder, stopped as
// soon as the entry gives more than `limit` bytes (an archive may inflate without end).
tarvStatus unpackOne(const tarvToolsArchive& archive, std::uint64_t index,
                     const std::filesystem::path& target, std::uint64_t limit) {
  auto entry = archive.openEntry(index);
  if (!entry) return tarvFail(entry.error());
  // The kit runs adb.exe from here; on Linux that takes the owner's execute bit.
  auto file = tarvCreateNewFile(target, tarvNewFileKind::program);
  if (!file) return tarvFail(file.error());  // the entry closes on the way out

  std::optional<tarvError> copyError;
  std::vector<unsigned char> buffer(64 * 1024);
  std::uint64_t written = 0;
  for (;;) {
    auto n = entry->read(buffer);
    if (!n) {
      copyError = n.error();
      break;
    }
    if (*n == 0) break;
    if (*n > limit - written) {
      copyError = tarvError(kUnpackMismatch);
      break;
    }
    written += *n;
    if (auto ok = writeAll(file->get(), target, std::span(buffer.data(), *n)); !ok) {
      copyError = ok.error();
      break;
    }
  }
  const tarvStatus entryClosed = entry->close();
  std::optional<tarvError> closeError;
  if (std::fclose(file->release()) != 0) {
    closeError = tarvError("close " + tarvPathText(target) + ": " + std::strerror(errno));
  }
  if (copyError) return tarvFail(*copyError);
  if (!entryClosed) return tarvFail(entryClosed.error());
  if (closeError) return tarvFail(*closeError);
  return {};
}

}  // namespace

bool tarvToolsIntact(const tarvPlatformPin& pin, const std::filesystem::path& dir) {
  for (const auto& [name, digest] : pin.Files) {
    if (!tarvIsBareName(name)) return false;
    const auto actual = tarvFileSHA(dir / tarvPath(name));
    if (!actual || *actual != digest) return false;
  }
  return true;
}

tarvResult<std::filesystem::path> tarvEnsureTools(const tarvContext& ctx,
                                                  const tarvPlatformPin& pin,
                                                  const std::filesystem::path& workDir,
                                                  tarvReporter& reporter,
                                                  const tarvHttpsOptions& http) {
  const std::filesystem::path installed = workDir / kInstalledDir;
  const std::filesystem::path adbPath = installed / "adb.exe";
  if (tarvToolsIntact(pin, installed)) return adbPath;

  reporter.println(kDownloading);
  if (auto ok = tarvCheckHttpsUrl(pin.URL); !ok) return tarvFail(ok.error());

  // Declared in the order they are made, so they go in reverse on every way out: the staging
  // folder, then the archive, then the temporary file.
  std::optional<tarvTempFile> download;
  auto sha = tarvSha256::start();
  if (!sha) return tarvFail(sha.error());

  std::optional<DownloadProgress> progress;
  bool responded = false;
  tarvHttpsHandler handler;
  handler.response = [&](int status) -> tarvStatus {
    responded = true;
    if (status != 200) return tarvFail(statusError(status));
    auto file = tarvCreateTempFile(workDir, "platform-tools-", ".zip");
    if (!file) return tarvFail(file.error());
    download.emplace(std::move(*file));
    return {};
  };
  // Written and hashed in the same pass, up to the bound: a server that never stops sending
  // would fill the disk.
  const std::uint64_t bound = downloadBound(pin);
  std::uint64_t received = 0;
  handler.body = [&](std::span<const unsigned char> data) -> tarvStatus {
    if (data.size() > bound - received) {
      return tarvFail(downloadError(
          tarvError("the archive is larger than " + std::to_string(bound) + " bytes")));
    }
    received += data.size();
    progress->received(received);
    if (auto ok = writeAll(download->file(), download->path(), data); !ok) return ok;
    sha->update(data);
    return {};
  };
  progress.emplace(ctx.clock(), reporter, pin.Size);
  const auto got = tarvHttpsGet(ctx, pin.URL, handler, http);
  progress.reset();
  if (!got && got.error().isDeadline() && !ctx.done()) {
    // The transfer's own limit, not the session's deadline: a failed download to report.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(http.limit).count();
    return tarvFail(downloadError(
        tarvError("the transfer did not finish within " + std::to_string(seconds) + " s")));
  }
  if (!got) {
    // Before the response it is the transport failing; after it, the copy (returned as it is).
    if (!responded) return tarvFail(downloadError(got.error()));
    return tarvFail(got.error());
  }
  if (!download) return tarvFail(statusError(*got));
  if (auto ok = download->close(); !ok) return tarvFail(ok.error());

  const std::string digest = sha->hex();
  if (digest != pin.SHA256) return tarvFail(digestError(digest));

  auto archive = tarvToolsArchive::open(download->path());
  if (!archive) return tarvFail(archive.error());
  auto staging = tarvCreateTempDir(workDir, "platform-tools-stage-");
  if (!staging) return tarvFail(staging.error());

  for (const auto& [name, pinned] : pin.Files) {
    // Checked here, next to the join it guards: the name may only ever land in the staging folder.
    if (!tarvIsBareName(name)) return tarvFail(kBadName);
    const auto index = archive->findRegular(kEntryPrefix + name);
    if (!index) return tarvFail(kUnpackMismatch);
    if (auto ok =
            unpackOne(*archive, *index, staging->path() / tarvPath(name), entryBound(pin, name));
        !ok) {
      return tarvFail(ok.error());
    }
  }

  if (!tarvToolsIntact(pin, staging->path())) return tarvFail(kUnpackMismatch);
  std::error_code ec;
  std::filesystem::remove_all(installed, ec);
  if (ec) return tarvFail(pathError("remove", installed, ec));
  std::filesystem::rename(staging->path(), installed, ec);
  if (ec) return tarvFail(pathError("rename", staging->path(), ec));
  staging->release();
  return adbPath;
}
