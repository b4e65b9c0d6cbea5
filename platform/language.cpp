/*
 * Reads gettext's environment variables, passing an unset one as empty since a string_view cannot
 * be built from null.
 */
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/tr.h"
#include "platform/platform.h"

namespace mzq {

std::string gettext_language() {
  auto get = [](const char* name) -> std::string_view {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  return gettext_locale(get("LANGUAGE"), get("LC_ALL"), get("LC_MESSAGES"), get("LANG"));
}

}  // namespace mzq
