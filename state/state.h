// Process-wide game state, the save code (built and decoded without any
// screen) and the save file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mzq {

// The game variables, each with its value at a fresh start.
struct GameState {
  // Settings: c[1] difficulty (1 easy, 2 normal, 3 hard), c[2] story display
  // (0 shown, 1 skipped), c[3] level-name display (0 passed only, 1 all).
  int c[4] = {0, 2, 0, 0};
  int coin = 0;
  int ac[3] = {0, 0, 0};  // achievement flags
  int cs[3] = {0, 0, 0};  // cs[1] chapter-1 progress, cs[2] chapter-2 progress
  int shop[2] = {0, 0};   // purchase flags: [0] energy gun, [1] energy shield
  int ly = 0;             // network answer at login; 1 allows the network
  int news = 0;           // 1: a newer version exists
  int test_2_8 = 0;       // level-8 debug mode, 0 off
};
extern GameState game;

// The names the game code reads and writes.
inline int (&c)[4] = game.c;
inline int& coin = game.coin;
inline int (&ac)[3] = game.ac;
inline int (&cs)[3] = game.cs;
inline int (&shop)[2] = game.shop;
inline int& ly = game.ly;
inline int& news = game.news;
inline int& test_2_8 = game.test_2_8;

// Back to the values of a fresh start (tests run many games in one process).
inline void reset_state() { game = GameState{}; }

// Save-code alphabets.
extern const std::string C_O_I_N;
extern const std::string CN1;
extern const std::string ac_SET;
extern const std::string shop_SET;

std::string out(int coins, int progress1, int progress2, const int flags_ac[3],
                const int flags_shop[2]);
char ac_change(const int flags[3]);
char shop_change(const int flags[2]);
// The save of a fresh game.
std::string fresh_code();

// The coins carried by a code's first character; 0 when it is none.
int in_coin(std::string_view code);
// Reads one flag character into `count` flags; false (all flags 0) when it is
// not a flag character. ch 0 stands for a missing one.
bool char_change(char ch, int* flags, int count);

// What a save code holds.
struct Progress {
  int coin = 0;
  int ac[3] = {0, 0, 0};
  int shop[2] = {0, 0};
  int cs1 = 0, cs2 = 0;
};
enum class CodeFault {
  flags,     // a flag character that is none: those flags read as 0, the code still loads
  progress,  // a progress character that is none: the code does not load
};
struct DecodedCode {
  Progress progress;
  std::vector<CodeFault> faults;  // in reading order; a progress fault ends the reading
  bool loads() const { return faults.empty() || faults.back() != CodeFault::progress; }
};
DecodedCode decode_code(std::string_view code);
// Puts decoded progress into the game state.
void load_progress(const Progress& p);

// Writes the save file; false when it could not be written (nothing is lost:
// the old file stays whole).
bool output(const std::string& code);

constexpr const char* kSaveFile = "userdata.txt";

}  // namespace mzq
