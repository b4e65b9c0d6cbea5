// The data folders, found from the working directory or from the program's
// own place, so an installed tree works wherever it is moved.
#include "hub/paths.h"

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>
#endif

// From the program's folder to the installed notices; the build works it out
// from its install directories, so no absolute path is kept here.
#ifndef MZQ_STRINGS_FROM_BIN
#define MZQ_STRINGS_FROM_BIN "../share/mzq/strings"
#endif

namespace mzq {
namespace {

namespace fs = std::filesystem;

bool holds_notices(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "notice1.mzq", ec) ||
         fs::is_regular_file(folder / "notice2.mzq", ec);
}

}  // namespace

fs::path program_path() {
  std::error_code ec;
  fs::path found;
#if defined(_WIN32)
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);  // cut short: a longer path than MAX_PATH
  }
  found = fs::path(buf);
#elif defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) == 0) found = fs::path(buf.data());
#elif defined(__linux__)
  found = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
#endif
  if (found.empty()) return {};
  fs::path resolved = fs::canonical(found, ec);
  return ec ? found : resolved;
}

fs::path notice_folder(const fs::path& program) {
  const fs::path here = "./strings";
  if (holds_notices(here) || program.empty()) return here;
  fs::path installed = (program.parent_path() / MZQ_STRINGS_FROM_BIN).lexically_normal();
  return holds_notices(installed) ? installed : here;
}

fs::path notice_folder() { return notice_folder(program_path()); }

}  // namespace mzq
