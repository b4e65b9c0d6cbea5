#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace mzq {

std::string gettext_language() {
  auto get = [](const char* name) -> std::string_view {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  std::string_view locale = get("LC_ALL");
  if (locale.empty()) locale = get("LC_MESSAGES");
  if (locale.empty()) locale = get("LANG");
  // As gettext: LANGUAGE counts unless the locale is the C one, which a
  // program's tests and scripts set to mean "no translation".
  const bool c_locale = locale == "C" || locale == "POSIX" || locale.substr(0, 2) == "C.";
  if (std::string_view list = get("LANGUAGE"); !list.empty() && !c_locale) {
    std::string_view first = list.substr(0, list.find(':'));
    if (!first.empty()) return std::string(first);
  }
  return std::string(locale);
}

}  // namespace mzq
