// The levels: each describes itself in its own file, as one entry of the
// table the chapter menus read.
#pragma once

#include <array>

#include "levels/console_api.h"

namespace mzq {

struct LevelInfo {
  int number;       // 1 to 8
  Msgid name;       // the menu line once cleared, and the start screen's title
  Msgid playing;    // the menu line while it is the next to clear
  Msgid locked;     // the menu line while locked (none for a chapter's first level)
  Msgid rating[3];  // easy, normal, hard
  void (*run)(Handle);
  bool boss = false;  // the start screen adds the full-screen hint
};

extern const LevelInfo kLevel1Info, kLevel2Info, kLevel3Info, kLevel4Info, kLevel5Info, kLevel6Info,
    kLevel7Info, kLevel8Info;

// Level n is kLevels[n - 1]. Chapter 1 holds levels 1 to 7, chapter 2 level 8.
inline constexpr std::array<const LevelInfo*, 8> kLevels = {
    &kLevel1Info, &kLevel2Info, &kLevel3Info, &kLevel4Info,
    &kLevel5Info, &kLevel6Info, &kLevel7Info, &kLevel8Info,
};

// Each level's run function: returns when the level is left.
void case1(Handle h);
void case2(Handle h);
void case3(Handle h);
void case4(Handle h);
void case5(Handle h);
void case6(Handle h);
void case7(Handle h);
void case8(Handle h);

// The coin award: the line in yellow, and the coins added.
void get_coin(Handle h, int amount);

}  // namespace mzq
