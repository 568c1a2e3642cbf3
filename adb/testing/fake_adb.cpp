#include "adb/testing/fake_adb.h"

#include <sstream>

#include "adb/testing/adb_copy.h"
#include "base/testing/case_limit.h"
#include "base/testing/read_file.h"
#include "platform/file.h"

namespace tarv_test {

FakeAdb::FakeAdb(const std::string& conf) {
  adb_ = copyAdb(tarvPath(TARV_FAKE_ADB), dir_.path(), "platform-tools");
  configure(conf);
}

void FakeAdb::configure(const std::string& conf) const {
  std::string settings = conf;
  while (!settings.empty() && settings.back() == '\n') settings.pop_back();
  for (auto& c : settings) c = c == '\n' ? ' ' : c;
  noteStep("running the fake adb of " + dir_.path().string() + " (" + settings + ")");
  writeFile(adb_.parent_path() / "fake-adb.conf", conf);
}

std::vector<std::vector<std::string>> FakeAdb::calls(const std::string& kind) const {
  std::vector<std::vector<std::string>> out;
  std::istringstream log(readFile(adb_.parent_path() / "fake-adb.log"));
  std::vector<std::string> call;
  for (std::string line; std::getline(log, line);) {
    if (line == "call") {
      call.clear();
    } else if (line == "end") {
      out.push_back(call);
    } else if (line.starts_with(kind + " ")) {
      call.push_back(line.substr(kind.size() + 1));
    }
  }
  return out;
}

}  // namespace tarv_test
