#include "base/testing/case_tree.h"

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <set>
#include <vector>

namespace tarv_test {
namespace {

// The job every process the program starts is born into; one whose parent has ended is still
// in it. Null when the system would not make one.
HANDLE& job() {
  static HANDLE j = nullptr;
  return j;
}

std::set<DWORD> jobMembers() {
  std::set<DWORD> out;
  if (job() == nullptr) return out;
  std::vector<char> buf(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 1024 * sizeof(ULONG_PTR));
  auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buf.data());
  if (!QueryInformationJobObject(job(), JobObjectBasicProcessIdList, list,
                                 static_cast<DWORD>(buf.size()), nullptr)) {
    return out;
  }
  for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
    out.insert(static_cast<DWORD>(list->ProcessIdList[i]));
  }
  return out;
}

// The descendants still linked to this program by their parents.
std::set<DWORD> children() {
  std::set<DWORD> found;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return found;
  std::vector<PROCESSENTRY32W> all;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) all.push_back(e);
  CloseHandle(snap);
  const DWORD self = GetCurrentProcessId();
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all) {
      if (p.th32ProcessID == self || found.contains(p.th32ProcessID)) continue;
      if (p.th32ParentProcessID == self || found.contains(p.th32ParentProcessID)) {
        grew = found.insert(p.th32ProcessID).second;
      }
    }
  }
  return found;
}

}  // namespace

void markCaseTree() {
  HANDLE j = CreateJobObjectW(nullptr, nullptr);
  if (j == nullptr) return;
  // Children may still leave it on their own (a program that makes its own job).
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  (void)SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  if (!AssignProcessToJobObject(j, GetCurrentProcess())) {
    CloseHandle(j);
    return;
  }
  job() = j;
}

void stopCaseTree() {
  const DWORD self = GetCurrentProcessId();
  for (int round = 0; round < 20; ++round) {
    std::set<DWORD> found = children();
    for (DWORD pid : jobMembers()) {
      if (pid != self) found.insert(pid);
    }
    if (found.empty()) return;
    for (DWORD pid : found) {
      HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
      if (p == nullptr) continue;
      (void)TerminateProcess(p, 1);
      (void)WaitForSingleObject(p, 2000);
      CloseHandle(p);
    }
  }
}

}  // namespace tarv_test
