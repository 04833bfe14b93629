// A child on Windows: CreateProcessW with three pipes that only it inherits, its command line quoted
// the way the C runtime splits it again, and a job object that kills what it started along with it.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include "testing/process.h"
#include "zozure/base/utf16.h"

namespace zozure::testing::process_platform {
namespace {

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it is empty or
// holds a blank or a quote; a run of backslashes is doubled where a quote follows it.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    q.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    q += c;
  }
  q.append(2 * slashes, L'\\');
  return q + L"\"";
}

// "NAME=VALUE\0...\0\0", sorted by name without regard to case as Windows keeps its own.
std::wstring environmentBlock(const std::vector<std::string>& env) {
  std::vector<std::wstring> vars;
  for (const auto& e : env) vars.push_back(ToUTF16(e));
  auto nameOf = [](const std::wstring& v) {
    std::wstring n = v.substr(0, v.find(L'=', 1));
    for (auto& c : n) c = static_cast<wchar_t>(std::towupper(c));
    return n;
  };
  std::stable_sort(vars.begin(), vars.end(), [&](const auto& a, const auto& b) { return nameOf(a) < nameOf(b); });
  std::wstring block;
  for (const auto& v : vars) block += v + L'\0';
  if (block.empty()) block += L'\0';
  return block + L'\0';
}

std::string lastError(const std::string& what) { return what + ": error " + std::to_string(GetLastError()); }

HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t valueOf(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

// The pipe of one standard stream: the child's end inheritable, this side's not.
bool makePipe(HANDLE& childEnd, HANDLE& ownEnd, bool childReads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) return false;
  childEnd = childReads ? r : w;
  ownEnd = childReads ? w : r;
  SetHandleInformation(ownEnd, HANDLE_FLAG_INHERIT, 0);
  return true;
}

// Kills every process of the job when the job's last handle is closed.
HANDLE newJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// The exit code of a killed child, as on Linux after SIGKILL.
constexpr UINT kKilled = 137;

}  // namespace

std::string Start(const Launch& launch, Started& started) {
  HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr, in = nullptr, out = nullptr, err = nullptr;
  auto closeAll = [&] {
    for (HANDLE h : {childIn, childOut, childErr, in, out, err})
      if (h != nullptr) CloseHandle(h);
  };
  if (!makePipe(childIn, in, true) || !makePipe(childOut, out, false) || !makePipe(childErr, err, false)) {
    std::string why = lastError("CreatePipe");
    closeAll();
    return why;
  }

  const std::string& program = launch.Args.front();
  std::wstring cmd;
  for (const auto& a : launch.Args) cmd += (cmd.empty() ? L"" : L" ") + quoted(ToUTF16(a));
  // A path is started as it is; a bare name is looked up as CreateProcessW does.
  bool path = program.find_first_of("/\\") != std::string::npos;
  std::wstring app = ToUTF16(program);
  std::wstring env = launch.Env ? environmentBlock(*launch.Env) : L"";

  // Only the three pipe ends go to the child, even when other threads start programs meanwhile.
  HANDLE inherit[3] = {childIn, childOut, childErr};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrs(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  bool listed =
      InitializeProcThreadAttributeList(list, 1, 0, &size) &&
      UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = childIn;
  si.StartupInfo.hStdOutput = childOut;
  si.StartupInfo.hStdError = childErr;
  si.lpAttributeList = listed ? list : nullptr;
  DWORD flags =
      CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(path ? app.c_str() : nullptr, cmd.data(), nullptr, nullptr, TRUE, flags,
                           launch.Env ? env.data() : nullptr, nullptr, &si.StartupInfo, &pi);
  std::string why = ok ? "" : lastError("CreateProcessW \"" + program + "\"");
  if (listed) DeleteProcThreadAttributeList(list);
  for (HANDLE* h : {&childIn, &childOut, &childErr}) {
    CloseHandle(*h);
    *h = nullptr;
  }
  if (!ok) {
    closeAll();
    return why;
  }
  // Into the job before it runs, so that what it starts is in the job too. Without a job (a
  // system that refuses nested jobs) a kill reaches the child alone.
  HANDLE job = newJob();
  if (job != nullptr && !AssignProcessToJobObject(job, pi.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  started.Child = valueOf(pi.hProcess);
  started.Job = job != nullptr ? valueOf(job) : -1;
  started.In = valueOf(in);
  started.Out = valueOf(out);
  started.Err = valueOf(err);
  return "";
}

long ReadPipe(std::intptr_t pipe, char* buf, std::size_t n) {
  DWORD got = 0;
  if (!ReadFile(handleOf(pipe), buf, static_cast<DWORD>(n), &got, nullptr)) return 0;
  return static_cast<long>(got);
}

bool WritePipe(std::intptr_t pipe, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!WriteFile(handleOf(pipe), data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr) || n == 0)
      return false;
    done += n;
  }
  return true;
}

void ClosePipe(std::intptr_t pipe) { CloseHandle(handleOf(pipe)); }

std::optional<int> WaitChild(std::intptr_t child, std::intptr_t job, std::chrono::milliseconds limit) {
  DWORD ms = static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, INFINITE - 1));
  if (WaitForSingleObject(handleOf(child), ms) != WAIT_OBJECT_0) return std::nullopt;
  if (job != -1) TerminateJobObject(handleOf(job), kKilled);
  DWORD code = 0;
  if (!GetExitCodeProcess(handleOf(child), &code)) return -1;
  return static_cast<int>(code);
}

void KillChild(std::intptr_t child, std::intptr_t job) {
  if (job == -1 || !TerminateJobObject(handleOf(job), kKilled)) TerminateProcess(handleOf(child), kKilled);
}

void Release(std::intptr_t child, std::intptr_t job) {
  CloseHandle(handleOf(child));
  if (job != -1) CloseHandle(handleOf(job));
}

}  // namespace zozure::testing::process_platform
