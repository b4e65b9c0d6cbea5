// The data folders, found from the working directory or from the program's
// own place, so an installed tree works wherever it is moved.
#include "hub/paths.h"

#include <system_error>

#include "platform/platform.h"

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

fs::path notice_folder(const fs::path& program) {
  const fs::path here = "./strings";
  if (holds_notices(here) || program.empty()) return here;
  fs::path installed = (program.parent_path() / MZQ_STRINGS_FROM_BIN).lexically_normal();
  return holds_notices(installed) ? installed : here;
}

fs::path notice_folder() { return notice_folder(program_path()); }

}  // namespace mzq
