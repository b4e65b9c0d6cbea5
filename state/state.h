// Process-wide game state, the coin award and the save code.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

namespace mzq {

// Settings: c[1] difficulty (1 easy, 2 normal, 3 hard), c[2] story display
// (0 shown, 1 skipped), c[3] level-name display (0 passed only, 1 all).
extern int c[4];
extern int coin;
extern int ac[3];     // achievement flags
extern int cs[3];     // cs[1] chapter-1 progress, cs[2] chapter-2 progress
extern int shop[2];   // purchase flags: [0] energy gun, [1] energy shield
extern int ly;        // network answer at login; 1 allows the network
extern int news;      // 1: a newer version exists
extern int test_2_8;  // level-8 debug mode, 0 off

// Save-code alphabets.
extern const std::string C_O_I_N;
extern const std::string CN1;
extern const std::string ac_SET;
extern const std::string shop_SET;

// Back to the values of a fresh start (tests run many games in one process).
void reset_state();

void get_coin(Handle h, int amount);

std::string out(int coins, int progress1, int progress2, const int flags_ac[3],
                const int flags_shop[2]);
char ac_change(const int flags[3]);
char shop_change(const int flags[2]);
// Writes the save file; false when it could not be written (nothing is lost:
// the old file stays whole).
bool output(const std::string& code);
int in_coin(std::string_view code);
// Reads one flag character into `count` flags; ch 0 stands for a missing one.
void char_change(char ch, int* flags, int count, Handle h);
// The login's decode of a typed code; throws GameExit{1} on a bad code.
void load_code(std::string_view code, Handle h);

// The save of a fresh game.
std::string fresh_code();

constexpr const char* kSaveFile = "userdata.txt";

}  // namespace mzq
