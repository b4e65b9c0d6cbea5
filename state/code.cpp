// The save code: built from the progress and decoded back, with no screen.
#include <algorithm>
#include <cctype>

#include "state/state.h"

namespace mzq {

// Packs progress into five characters and reads them back: coins, chapter-1 progress, achievement
// flags, purchase flags, chapter-2 progress. out() and decode_code() must agree on that order and
// share these alphabets, in which a character's index is its value, so reordering one changes what
// saved codes mean. Decoding only fills a DecodedCode; load_progress() is the separate step that
// writes the game state.
const std::string C_O_I_N = "x7Kq2Rb9Lm4Tz#Pd8Vw3Hn%Yc6";
const std::string CN1 = "0abcdefg";
const std::string ac_SET = "0123456789ABCDEF";
const std::string shop_SET = "0123456789";

char ac_change(const int flags[3]) {
  // Only a flag equal to 1 sets its bit: {1, 0, 1} gives 5, while {2, 0, 0} gives 0.
  int v = (flags[0] == 1) + 2 * (flags[1] == 1) + 4 * (flags[2] == 1);
  return ac_SET[v % ac_SET.size()];
}

char shop_change(const int flags[2]) {
  int v = (flags[0] == 1) + 2 * (flags[1] == 1);
  return shop_SET[v % shop_SET.size()];
}

namespace {
// Progress 0..7 as a CN1 character; out-of-range progress is held at the ends
// so the code always loads back.
char progress_char(int p) { return CN1[std::clamp(p, 0, static_cast<int>(CN1.size()) - 1)]; }

// Leaves `into` alone on failure, so the field keeps its default.
bool read_progress(char ch, int& into) {
  std::size_t p = ch == 0 ? std::string::npos : CN1.find(ch);
  if (p == std::string::npos) return false;
  into = static_cast<int>(p);
  return true;
}
}  // namespace

std::string out(int coins, int progress1, int progress2, const int flags_ac[3],
                const int flags_shop[2]) {
  // The coin character holds 0 to 259; counts outside are held at the ends.
  int q = std::clamp(coins / 10, 0, static_cast<int>(C_O_I_N.size()) - 1);
  std::string code;
  code += C_O_I_N[q];
  code += progress_char(progress1);
  code += ac_change(flags_ac);
  code += shop_change(flags_shop);
  code += progress_char(progress2);
  return code;
}

std::string fresh_code() {
  const int none[3] = {0, 0, 0};
  return out(0, 0, 0, none, none);
}

int in_coin(std::string_view code) {
  if (code.empty()) return 0;
  std::size_t k = C_O_I_N.find(code[0]);
  // 'R' at index 5 gives 50, so 57 coins come back from a save as 50.
  return k == std::string::npos ? 0 : static_cast<int>(10 * k);
}

bool char_change(char ch, int* flags, int count) {
  std::size_t v =
      ch == 0 ? std::string::npos
              : ac_SET.find(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  const bool read = v != std::string::npos;
  if (!read) v = 0;
  // Bits above `count` are dropped: 'F' read into two flags gives {1, 1}.
  for (int i = 0; i < count; ++i) flags[i] = static_cast<int>((v >> i) & 1);
  return read;
}

DecodedCode decode_code(std::string_view code) {
  auto at = [&](std::size_t i) { return i < code.size() ? code[i] : '\0'; };
  DecodedCode d;
  Progress& p = d.progress;
  p.coin = in_coin(code);
  if (!char_change(at(2), p.ac, 3)) d.faults.push_back(CodeFault::flags);
  if (!char_change(at(3), p.shop, 2)) d.faults.push_back(CodeFault::flags);
  // The short circuit adds at most one progress fault, and loads() relies on its being last.
  if (!read_progress(at(1), p.cs1) || !read_progress(at(4), p.cs2)) {
    d.faults.push_back(CodeFault::progress);
  }
  return d;
}

void load_progress(const Progress& p) {
  coin = p.coin;
  std::copy(p.ac, p.ac + 3, ac);
  std::copy(p.shop, p.shop + 2, shop);
  cs[1] = p.cs1;
  cs[2] = p.cs2;
}

}  // namespace mzq
