// Placeholder until the chapter menus are built: return to the hub at once.
#include "hub/screens.h"

namespace mzq {

void ch_case1(Handle h) { (void)h; }
void ch_case2(Handle h) { (void)h; }

}  // namespace mzq
