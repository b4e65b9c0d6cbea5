// Placeholder until level 3 is built: leaves at once.
#include "hub/screens.h"

namespace mzq {

void case3(Handle h) { (void)h; }

}  // namespace mzq
