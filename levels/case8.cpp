// Placeholder until level 8 is built: leaves at once.
#include "hub/screens.h"

namespace mzq {

void case8(Handle h) { (void)h; }

}  // namespace mzq
