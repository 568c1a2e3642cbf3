/*
 * Drives the real installer against the HTTPS server a manifest describes, and checks both its
 * answer and what it leaves on disk. The fixture turns the manifest into a pin, calls the
 * installer on a temporary work folder and records the lines and states it reports. Failure cases
 * first plant an older install that must come through unchanged, and the server's own request
 * counters show whether a download took place. The stall routes hold a transfer open, so that
 * cancelling, progress and the time limit can be checked in the middle of it. The last test checks
 * the digest comparison alone, without a server.
 */
#include "adb/platform_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "adb/file_sha.h"
#include "adb/testing/list_folder.h"
#include "base/manual_clock.h"
#include "base/testing/read_file.h"
#include "base/testing/recording_reporter.h"
#include "base/testing/temp_folder.h"
#include "base/testing/wait.h"
#include "platform/testing/https_manifest.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPrompt = 30s;  // a generous bound for "returns promptly"

// Compared whole with the recorded lines, so a change of the product's wording has to be made here
// too.
const char* const kDownloading = "Скачиваю Google platform-tools (около 8 МБ)...";
const char* const kUnpackMismatch =
    "Файлы platform-tools не совпадают с ожидаемыми после распаковки. Перезагрузите компьютер и "
    "запустите снова.";

// GoogleTest builds a new fixture for each test, so the work folder and the recorder start empty.
// Within one test they are shared: a loop that calls the installer again meets what the round
// before left behind.
class PlatformToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manifest_ = tarvLoadHttpsManifest();
    // A fatal failure in SetUp() keeps the test body from running, so the tests may use manifest_
    // without checking it.
    ASSERT_TRUE(manifest_.has_value());
  }

  const fs::path& workDir() const { return work_.path(); }
  fs::path installed() const { return workDir() / "platform-tools"; }

  // The pin of a served archive with the pinned files' real digests.
  tarvPlatformPin pin(const std::string& archive, const std::string& route = "/a/") const {
    // Size and Sizes keep their defaults here; the tests of those bounds set them. The archive
    // digest is the served file's own, so even a deliberately bad archive passes the digest check
    // and fails only at unpacking. An archive name the manifest lacks throws from at().
    tarvPlatformPin p;
    p.URL = manifest_->base + route + archive;
    p.SHA256 = manifest_->archives.at(archive);
    p.Files = manifest_->files;
    return p;
  }

  tarvResult<fs::path> ensure(const tarvPlatformPin& p) {
    return tarvEnsureTools(tarvContext::background(), p, workDir(), reporter_, http_);
  }

  // Asks the server how often it served a path, so a request counts whoever made it. The number
  // may arrive in several pieces and is joined before it is parsed. An empty answer gives -1,
  // which no expected count matches.
  int hits(const std::string& path) {
    std::string body;
    tarvHttpsHandler handler;
    handler.body = [&](std::span<const unsigned char> data) -> tarvStatus {
      body.append(data.begin(), data.end());
      return {};
    };
    const auto status =
        tarvHttpsGet(tarvContext::background(), manifest_->base + "/hits" + path, handler, http_);
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning
    // int cannot do.
    EXPECT_TRUE(status.has_value());
    return std::stoi(body.empty() ? "-1" : body);
  }

  // An earlier install the failing cases must leave exactly as it was.
  void plantInstalled() {
    // The planted adb.exe has the wrong content, so the installed files are not intact and the
    // installer must go on to the download. keep.txt is not pinned: it would vanish if the folder
    // were replaced after all.
    fs::create_directories(installed());
    std::ofstream(installed() / "adb.exe", std::ios::binary) << "old adb";
    std::ofstream(installed() / "keep.txt", std::ios::binary) << "keep";
  }
  void expectInstalledUntouched() {
    EXPECT_EQ(tarv_test::listFolder(installed()),
              (std::vector<std::string>{"adb.exe", "keep.txt"}));
    EXPECT_EQ(tarv_test::readFile(installed() / "adb.exe"), "old adb");
  }
  // Over an earlier install: `p` installs, or is refused with `refusal` and leaves the earlier
  // install as it was; nothing temporary is left either way.
  void expectInstalledOrRefused(const tarvPlatformPin& p, bool installs,
                                const std::string& refusal) {
    // An earlier round may have installed intact files, and with those the installer would return
    // before it reached the bound under test.
    fs::remove_all(installed());
    plantInstalled();
    const auto adb = ensure(p);
    if (installs) {
      ASSERT_TRUE(adb.has_value()) << adb.error().message();
      EXPECT_TRUE(tarvToolsIntact(p, installed()));
    } else {
      ASSERT_FALSE(adb.has_value());
      EXPECT_EQ(adb.error().message(), refusal);
      expectInstalledUntouched();
    }
    expectNoTemporaries();
  }
  // Nothing temporary outlives a call: only platform-tools may be left in the work directory.
  void expectNoTemporaries() {
    for (const std::string& name : tarv_test::listFolder(workDir()))
      EXPECT_EQ(name, "platform-tools");
  }

  std::optional<tarvHttpsManifest> manifest_;
  tarvHttpsOptions http_;
  tarv_test::TempFolder work_{"tarv-tools-test-"};
  tarv_test::RecordingReporter reporter_;
};

TEST_F(PlatformToolsTest, InstallsThePinnedFilesOnly) {
  const auto adb = ensure(pin("good.zip"));
  ASSERT_TRUE(adb.has_value()) << adb.error().message();
  EXPECT_EQ(*adb, installed() / "adb.exe");
  // The lists are compared by position, in byte order: the capital A of the DLL names comes before
  // the small a of adb.exe.
  EXPECT_EQ(tarv_test::listFolder(installed()),
            (std::vector<std::string>{"AdbWinApi.dll", "AdbWinUsbApi.dll", "adb.exe"}));
  for (const auto& [name, digest] : manifest_->files)
    EXPECT_EQ(tarvFileSHA(installed() / name), digest);
  EXPECT_EQ(reporter_.lines(), std::vector<std::string>{kDownloading});
  expectNoTemporaries();
}

TEST_F(PlatformToolsTest, IntactFilesNeedNoRequestAndNoLogLine) {
  ASSERT_TRUE(ensure(pin("good.zip")).has_value());
  std::ofstream(installed() / "extra.txt") << "not ours";
  // Counted after the first install, so only a request by the second call could change it.
  const int before = hits("/a/good.zip");

  // A recorder of its own, because reporter_ already holds the download line of the first install.
  tarv_test::RecordingReporter quiet;
  const auto adb =
      tarvEnsureTools(tarvContext::background(), pin("good.zip"), workDir(), quiet, http_);
  ASSERT_TRUE(adb.has_value()) << adb.error().message();
  EXPECT_EQ(*adb, installed() / "adb.exe");
  EXPECT_TRUE(quiet.lines().empty());
  EXPECT_EQ(hits("/a/good.zip"), before);
  EXPECT_TRUE(fs::exists(installed() / "extra.txt"));  // extra files do not matter
}

TEST_F(PlatformToolsTest, AnAlteredOrMissingFileReplacesTheWholeFolder) {
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "missing" : "altered");
    // In the second round this finds the files the first round repaired and requests nothing; the
    // count is taken afresh below in either case.
    ASSERT_TRUE(ensure(pin("good.zip")).has_value());
    // Its absence from the final listing shows that the folder was replaced as a whole, not just
    // the one bad file.
    std::ofstream(installed() / "extra.txt") << "left from before";
    if (remove) {
      fs::remove(installed() / "AdbWinUsbApi.dll");
    } else {
      std::ofstream(installed() / "AdbWinApi.dll", std::ios::binary) << "tampered";
    }
    const int before = hits("/a/good.zip");

    tarv_test::RecordingReporter reporter;
    const auto adb =
        tarvEnsureTools(tarvContext::background(), pin("good.zip"), workDir(), reporter, http_);
    ASSERT_TRUE(adb.has_value()) << adb.error().message();
    EXPECT_EQ(hits("/a/good.zip"), before + 1);
    EXPECT_EQ(reporter.lines(), std::vector<std::string>{kDownloading});
    EXPECT_EQ(tarv_test::listFolder(installed()),
              (std::vector<std::string>{"AdbWinApi.dll", "AdbWinUsbApi.dll", "adb.exe"}));
    EXPECT_TRUE(tarvToolsIntact(pin("good.zip"), installed()));
    expectNoTemporaries();
  }
}

TEST_F(PlatformToolsTest, ANon200StatusNamesTheStatus) {
  plantInstalled();
  tarvPlatformPin p = pin("good.zip");
  p.URL = manifest_->base + "/no/such/archive.zip";
  const auto adb = ensure(p);
  ASSERT_FALSE(adb.has_value());
  EXPECT_EQ(adb.error().message(),
            "Не удалось скачать platform-tools: HTTP 404\nПроверьте подключение к интернету.");
  expectInstalledUntouched();
  expectNoTemporaries();
}

TEST_F(PlatformToolsTest, AWrongArchiveDigestNamesTheComputedOne) {
  const std::string served = manifest_->archives.at("good.zip");
  std::string upper = served;
  // The cast to unsigned char is needed because toupper() is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An upper-case pin is the right digest in the wrong form: it never matches.
  for (const std::string& pinned : {std::string(64, '0'), upper}) {
    SCOPED_TRACE(pinned);
    plantInstalled();
    tarvPlatformPin p = pin("good.zip");
    p.SHA256 = pinned;
    const auto adb = ensure(p);
    ASSERT_FALSE(adb.has_value());
    // The message carries the digest computed from the download, in lower case, and not the pinned
    // one. Both rounds therefore expect the same text.
    EXPECT_EQ(adb.error().message(), "Скачанный файл не совпадает с ожидаемым (SHA-256 " + served +
                                         "). Сообщите инженеру.");
    expectInstalledUntouched();
    expectNoTemporaries();
  }
}

TEST_F(PlatformToolsTest, APinnedNameWithAFolderPartIsRefusedAfterTheDownload) {
  // Both kinds of slash, a drive-relative name, the parent folder and the empty name: joined to a
  // folder, none of them names a file directly inside it.
  for (const std::string name : {"sub\\adb.exe", "sub/adb.exe", "C:adb.exe", "..", ""}) {
    SCOPED_TRACE(name);
    plantInstalled();
    tarvPlatformPin p = pin("good.zip");
    // The digest is that of a real pinned file and the other entries stay valid, so the name is
    // the only thing wrong with this pin.
    p.Files[name] = manifest_->files.at("adb.exe");
    EXPECT_FALSE(tarvToolsIntact(p, installed()));
    const int before = hits("/a/good.zip");
    tarv_test::RecordingReporter reporter;
    const auto adb = tarvEnsureTools(tarvContext::background(), p, workDir(), reporter, http_);
    ASSERT_FALSE(adb.has_value());
    EXPECT_EQ(adb.error().message(), "неверное имя файла platform-tools");
    EXPECT_EQ(hits("/a/good.zip"), before + 1);  // downloaded and verified first
    EXPECT_EQ(reporter.lines(), std::vector<std::string>{kDownloading});
    expectInstalledUntouched();
    expectNoTemporaries();
  }
}

TEST_F(PlatformToolsTest, ArchivesWithoutThePinnedRegularFilesAreRefused) {
  // Each archive matches its own pinned digest, so the refusal comes from the check of the
  // unpacked files. Whatever the defect, the owner reads the same message.
  for (const char* archive : {"missing.zip", "dir-slash.zip", "dir-unix.zip", "dir-dos.zip",
                              "symlink.zip", "fifo.zip", "dup-first-bad.zip", "bad-content.zip"}) {
    SCOPED_TRACE(archive);
    plantInstalled();
    const auto adb = ensure(pin(archive));
    ASSERT_FALSE(adb.has_value());
    EXPECT_EQ(adb.error().message(), kUnpackMismatch);
    expectInstalledUntouched();
    expectNoTemporaries();
  }
}

// The counterpart is dup-first-bad.zip in the test above: there the first entry is the bad one,
// and the good second entry does not rescue the install.
TEST_F(PlatformToolsTest, OfTwoEntriesOfOneNameTheFirstIsUnpacked) {
  const auto adb = ensure(pin("dup-first-good.zip"));
  ASSERT_TRUE(adb.has_value()) << adb.error().message();
  EXPECT_EQ(tarvFileSHA(installed() / "adb.exe"), manifest_->files.at("adb.exe"));
}

TEST_F(PlatformToolsTest, AnUnreadableArchiveGivesTheReadersError) {
  plantInstalled();
  const auto adb = ensure(pin("not-a-zip.zip"));
  ASSERT_FALSE(adb.has_value());
  // The reader's text is passed on as it is, so only its fixed part is looked for.
  EXPECT_NE(adb.error().message().find("open archive "), std::string::npos)
      << adb.error().message();
  expectInstalledUntouched();
  expectNoTemporaries();
}

TEST_F(PlatformToolsTest, RedirectsAreFollowed) {
  const auto adb = ensure(pin("good.zip", "/redirect/"));
  ASSERT_TRUE(adb.has_value()) << adb.error().message();
  EXPECT_TRUE(tarvToolsIntact(pin("good.zip"), installed()));
}

TEST_F(PlatformToolsTest, TransportFailuresAskToCheckTheConnection) {
  plantInstalled();
  tarvPlatformPin untrusted = pin("good.zip");
  untrusted.URL = manifest_->untrusted + "/a/good.zip";  // a CA the system's roots do not know
  const auto adb = ensure(untrusted);
  ASSERT_FALSE(adb.has_value());
  const std::string& text = adb.error().message();
  // rfind() with position 0 can match only at the start, so this tests for a prefix without
  // searching the whole text.
  EXPECT_EQ(text.rfind("Не удалось скачать platform-tools: ", 0), 0u) << text;
  const std::string tail = "\nПроверьте подключение к интернету.";
  // Without this the unsigned subtraction below would wrap on a shorter text, and substr() would
  // throw.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_NE(text, "Не удалось скачать platform-tools: " + tail.substr(1));
  expectInstalledUntouched();
  expectNoTemporaries();
}

TEST_F(PlatformToolsTest, CancellingDuringTheDownloadReturnsPromptlyAndLeavesNothing) {
  plantInstalled();
  const tarvCancelContext ctx = tarvWithCancel(tarvContext::background());
  // The call blocks until it is cancelled, so it needs its own thread; std::launch::async rules
  // out a deferred start inside get().
  auto running = std::async(std::launch::async, [&] {
    return tarvEnsureTools(ctx.context(), pin("good.zip", "/stall/"), workDir(), reporter_, http_);
  });
  // The server counts the stall once it has sent the first part of the body.
  ASSERT_TRUE(tarv_test::waitUntil([&] { return hits("/stalled/good.zip") >= 1; }, kPrompt));
  // Exactly one: a transfer that stalls is not started a second time.
  ASSERT_EQ(hits("/stalled/good.zip"), 1);
  ctx.cancel();
  // The wait is bounded here because get() would block for as long as the call does.
  ASSERT_EQ(running.wait_for(kPrompt), std::future_status::ready);
  const auto adb = running.get();
  ASSERT_FALSE(adb.has_value());
  EXPECT_TRUE(adb.error().isCancelled()) << adb.error().message();
  expectInstalledUntouched();
  expectNoTemporaries();
}

// The state line counts the megabytes of the pinned size on the clock's half-second ticks only,
// so a transfer that stalls shows a number that stops moving.
TEST_F(PlatformToolsTest, TheStateLineShowsTheDownloadsProgressTwiceASecond) {
  std::uint64_t served = 0;
  tarvHttpsHandler count;
  count.body = [&](std::span<const unsigned char> data) -> tarvStatus {
    served += data.size();
    return {};
  };
  ASSERT_TRUE(tarvHttpsGet(tarvContext::background(), pin("good.zip").URL, count, http_));
  // Pinned at 2.5 MiB, so that the 64 KiB the stall sends show as 0,1.
  tarvPlatformPin p = pin("good.zip", "/stall/");
  // 5 * 512 * 1024 is 2,621,440 bytes, shown as 2,5. The 65,536 bytes of the stall are 0.0625 MiB,
  // which rounds to 0,1.
  p.Size = 5 * 512 * 1024;
  ASSERT_LT(served, p.Size);

  // Time moves only when the test advances this clock, so no tick can slip in between the checks.
  tarvManualClock clock;
  const tarvCancelContext ctx = tarvWithCancel(tarvContext::background(clock));
  auto running = std::async(std::launch::async, [&] {
    return tarvEnsureTools(ctx.context(), p, workDir(), reporter_, http_);
  });
  const std::string start = "prepare|Проверка компонентов: 0,0 из 2,5 МБ";
  const std::string stalled = "prepare|Проверка компонентов: 0,1 из 2,5 МБ";
  ASSERT_TRUE(tarv_test::waitUntil([&] { return hits("/stalled/good.zip") >= 1; }, kPrompt));
  // The body arrives between ticks: the line waits for the next one.
  EXPECT_EQ(reporter_.states(), std::vector<std::string>{start});
  int ticks = 0;
  ASSERT_TRUE(tarv_test::waitUntil(
      [&] {
        // Advancing before both timers are set would spend the step without firing the tick. A
        // false return just makes waitUntil() try again.
        if (!clock.waitForTimers(2, 10ms)) return false;  // the tick and the transfer's limit
        clock.advance(500ms);
        // One tick may not be enough: the server can count the stall before the client has handled
        // the bytes.
        ++ticks;
        return reporter_.states().size() > 1;
      },
      kPrompt));
  // Ten more ticks, five seconds on the clock, must add no entry while the number stays the same.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(clock.waitForTimers(2));
    clock.advance(500ms);
  }
  EXPECT_EQ(reporter_.states(), (std::vector<std::string>{start, stalled}));
  // At two ticks a second the 300 s limit is reached after 600, and a transfer ended by it would
  // not report the cancel checked below.
  EXPECT_LT(ticks + 10, 300 * 2);  // still inside the transfer's own limit

  ctx.cancel();
  ASSERT_EQ(running.wait_for(kPrompt), std::future_status::ready);
  const auto adb = running.get();
  ASSERT_FALSE(adb.has_value());
  EXPECT_TRUE(adb.error().isCancelled());
  EXPECT_EQ(reporter_.states().size(), 2u);
}

// The transfer's own limit is a failed download the owner is told of, not the session's quiet
// deadline.
TEST_F(PlatformToolsTest, ADownloadOverItsTimeLimitIsADownloadFailure) {
  plantInstalled();
  tarvHttpsOptions quick = http_;
  // This test runs on the background context's own clock, so the limit is shortened to keep the
  // wait small.
  quick.limit = 1s;
  const auto adb = tarvEnsureTools(tarvContext::background(), pin("good.zip", "/stall/"), workDir(),
                                   reporter_, quick);
  ASSERT_FALSE(adb.has_value());
  EXPECT_FALSE(adb.error().isDeadline());
  EXPECT_FALSE(adb.error().isCancelled());
  const std::string& text = adb.error().message();
  EXPECT_EQ(text.rfind("Не удалось скачать platform-tools: ", 0), 0u) << text;
  EXPECT_NE(text.find("1 s"), std::string::npos) << text;
  expectInstalledUntouched();
  expectNoTemporaries();
}

// A server may send without end, and a pinned archive may hold an entry that inflates without
// end: both are cut off at their bound, before the digests are looked at, and leave nothing.
TEST_F(PlatformToolsTest, ADownloadPastTwiceItsPinnedSizeIsStopped) {
  std::uint64_t served = 0;
  tarvHttpsHandler count;
  count.body = [&](std::span<const unsigned char> data) -> tarvStatus {
    served += data.size();
    return {};
  };
  ASSERT_TRUE(tarvHttpsGet(tarvContext::background(), pin("good.zip").URL, count, http_));
  // With two bytes or fewer, (served - 1) / 2 would be 0, which means not pinned and would lift
  // the bound the first case relies on.
  ASSERT_GT(served, 2u);

  struct Case {
    std::uint64_t pinned;
    bool installs;
  };
  // The halves sit on either side of the bound. For 1000 served bytes, 499 allows 998 and is
  // refused, while 500 allows exactly 1000 and installs. For 1001 bytes they are 500 and 501,
  // allowing 1000 and 1002.
  for (const Case c : {Case{(served - 1) / 2, false}, Case{(served + 1) / 2, true},
                       Case{0, true} /* not pinned: the stated bound */}) {
    SCOPED_TRACE(c.pinned);
    tarvPlatformPin p = pin("good.zip");
    p.Size = c.pinned;
    expectInstalledOrRefused(p, c.installs,
                             "Не удалось скачать platform-tools: the archive is larger than " +
                                 std::to_string(2 * c.pinned) +
                                 " bytes\nПроверьте подключение к интернету.");
  }
}

TEST_F(PlatformToolsTest, AnEntryPastItsPinnedSizeIsStopped) {
  ASSERT_TRUE(ensure(pin("good.zip")).has_value());
  const std::uint64_t size = fs::file_size(installed() / "adb.exe");

  struct Case {
    std::uint64_t pinned;
    bool installs;
  };
  // One byte too few is refused and the exact size passes. Here 0 is a real limit of no bytes,
  // unlike the archive's Size, where it means not pinned; a file without an entry in Sizes falls
  // under the general bound.
  for (const Case c : {Case{size - 1, false}, Case{0, false}, Case{size, true}}) {
    SCOPED_TRACE(c.pinned);
    tarvPlatformPin p = pin("good.zip");
    p.Sizes["adb.exe"] = c.pinned;
    expectInstalledOrRefused(p, c.installs, kUnpackMismatch);
  }
}

TEST(ToolsIntactTest, EveryPinnedFileWithItsDigest) {
  const tarv_test::TempFolder dir("tarv-intact-test-");
  std::ofstream(dir.path() / "adb.exe", std::ios::binary) << "abc";
  std::ofstream(dir.path() / "other", std::ios::binary) << "";
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  std::string upper = abc;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::map<std::string, std::string> files;
    bool intact;
  };
  // The digest must match in lower case, one missing file fails the whole set, and the last name
  // fails although it leads to a file that exists with that digest, because it is not bare.
  const Case cases[] = {
      {{{"adb.exe", abc}}, true},
      {{{"adb.exe", abc}, {"other", empty}}, true},
      {{{"adb.exe", upper}}, false},
      {{{"adb.exe", empty}}, false},
      {{{"adb.exe", abc}, {"missing.dll", empty}}, false},
      {{{"adb.exe", abc}, {".\\other", empty}}, false},
  };
  for (const Case& c : cases) {
    tarvPlatformPin p;
    p.Files = c.files;
    // The last name in map order labels a failure; rbegin() needs at least one entry, so a case
    // with no files cannot be added as it stands.
    EXPECT_EQ(tarvToolsIntact(p, dir.path()), c.intact) << c.files.rbegin()->first;
  }
}

}  // namespace
