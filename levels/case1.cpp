// Placeholder until level 1 is built: leaves at once.
#include "hub/screens.h"

namespace mzq {

void case1(Handle h) { (void)h; }

}  // namespace mzq
