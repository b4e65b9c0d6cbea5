// run_program and start_program over the Windows API.
#include "platform/program.h"

#include <windows.h>

#include <chrono>

#include "platform/child.h"
#include "platform/windows/wintext.h"

// After windows.h, which it needs.
#include <shellapi.h>

namespace mzq {
namespace {

bool is_file(const std::wstring& path) {
  DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// `name`.exe from the system folder (where Windows keeps curl.exe), else from
// PATH; never from the current folder, where anyone may have put one.
std::wstring find_program(const std::string& name) {
  std::wstring wide = to_wide(name);
  if (wide.find_first_of(L"\\/:") != std::wstring::npos) return wide;
  if (wide.size() < 4 || _wcsicmp(wide.c_str() + wide.size() - 4, L".exe") != 0) wide += L".exe";
  wchar_t system[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n > 0 && n < MAX_PATH && is_file(std::wstring(system, n) + L"\\" + wide)) {
    return std::wstring(system, n) + L"\\" + wide;
  }
  DWORD len = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(len, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), len));
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir == L".") continue;
    std::wstring candidate = dir + L"\\" + wide;
    if (is_file(candidate)) return candidate;
  }
  return {};
}

HANDLE open_inheritable(const wchar_t* path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Ends the registered program on the way out of the wait, an exception
// included, then lets go of its handles.
struct Child {
  PROCESS_INFORMATION pi{};
  HANDLE job = nullptr;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    kill_child();
    if (pi.hThread != nullptr) ::CloseHandle(pi.hThread);
    if (pi.hProcess != nullptr) ::CloseHandle(pi.hProcess);
    if (job != nullptr) ::CloseHandle(job);
  }
};

}  // namespace

bool run_program(const std::vector<std::string>& args, const std::string& out_path,
                 std::int64_t limit_ms, const std::function<void()>& waiting) {
  std::wstring program = find_program(args.at(0));
  if (program.empty()) return false;
  std::vector<std::wstring> wide{program};
  for (std::size_t i = 1; i < args.size(); ++i) wide.push_back(to_wide(args[i]));
  std::wstring line = command_line(wide);

  HANDLE in = open_inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = open_inheritable(to_wide(out_path).c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = open_inheritable(L"NUL", GENERIC_WRITE, OPEN_EXISTING);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  Child child;
  // A job that ends it should the game end any other way; no console of its
  // own, so the game's Ctrl+C and window stay the game's.
  child.job = ::CreateJobObjectW(nullptr, nullptr);
  if (child.job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(child.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  BOOL started =
      ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &si, &child.pi);
  for (HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  if (!started) {
    child.pi = {};
    return false;
  }
  set_child(static_cast<int>(child.pi.dwProcessId));
  if (child.job != nullptr) ::AssignProcessToJobObject(child.job, child.pi.hProcess);
  ::ResumeThread(child.pi.hThread);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (::WaitForSingleObject(child.pi.hProcess, 0) == WAIT_TIMEOUT &&
         std::chrono::steady_clock::now() < deadline) {
    waiting();
  }
  // `child` ends it, ended or not, while its handle still holds the id.
  DWORD code = 1;
  return ::WaitForSingleObject(child.pi.hProcess, 0) == WAIT_OBJECT_0 &&
         ::GetExitCodeProcess(child.pi.hProcess, &code) && code == 0;
}

void start_program(const std::vector<std::string>& args) {
  std::wstring program = find_program(args.at(0));
  if (program.empty()) return;
  std::vector<std::wstring> wide{program};
  for (std::size_t i = 1; i < args.size(); ++i) wide.push_back(to_wide(args[i]));
  std::wstring line = command_line(wide);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                       DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi)) {
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
}

// The shell opens the address with the player's own choice.
void open_address(const std::string& address) {
  ::ShellExecuteW(nullptr, L"open", to_wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace mzq
