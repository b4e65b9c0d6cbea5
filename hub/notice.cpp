// Placeholder until this screen is built: returns to the hub at once.
#include "hub/screens.h"

namespace mzq {

void notice(Handle h) { (void)h; }

}  // namespace mzq
