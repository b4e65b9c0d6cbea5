// Placeholder until level 7 is built: leaves at once.
#include "hub/screens.h"

namespace mzq {

void case7(Handle h) { (void)h; }

}  // namespace mzq
