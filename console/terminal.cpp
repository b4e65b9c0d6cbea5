// Placeholder until the terminal backend is built.
#include "console/terminal.h"

namespace mzq {

std::unique_ptr<Terminal> Terminal::open(std::string* error) {
  *error = "the terminal backend is not built yet";
  return nullptr;
}

}  // namespace mzq
