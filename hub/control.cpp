// Placeholder until this screen is built: returns to the hub at once.
#include "hub/screens.h"

namespace mzq {

void ctrl(Handle h, HWND window) {
  (void)h;
  (void)window;
}

}  // namespace mzq
