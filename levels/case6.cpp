// Placeholder until level 6 is built: leaves at once.
#include "hub/screens.h"

namespace mzq {

void case6(Handle h) { (void)h; }

}  // namespace mzq
