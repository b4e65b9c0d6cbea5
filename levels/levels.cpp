// What the levels share beyond the maze frame: the coin award.
#include "levels/levels.h"

#include "state/state.h"

namespace mzq {

void get_coin(Handle h, int amount) {
  h << "\n";
  SetConsoleTextAttribute(h, 6);
  h << tr("恭喜获得:[金币]x") << amount << "\n";
  coin += amount;
}

}  // namespace mzq
