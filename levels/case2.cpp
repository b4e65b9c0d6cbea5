// Placeholder until level 2 is built: leaves at once.
#include "hub/screens.h"

namespace mzq {

void case2(Handle h) { (void)h; }

}  // namespace mzq
