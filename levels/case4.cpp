// Placeholder until level 4 is built: leaves at once.
#include "hub/screens.h"

namespace mzq {

void case4(Handle h) { (void)h; }

}  // namespace mzq
