// Placeholder until level 5 is built: leaves at once.
#include "hub/screens.h"

namespace mzq {

void case5(Handle h) { (void)h; }

}  // namespace mzq
