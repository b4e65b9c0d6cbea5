// Process-wide game state, the coin award, and the save code with its file.
#include "state/state.h"

#include <algorithm>
#include <cctype>

#include "state/savefile.h"

namespace mzq {

int c[4] = {0, 2, 0, 0};
int coin = 0;
int ac[3] = {0, 0, 0};
int cs[3] = {0, 0, 0};
int shop[2] = {0, 0};
int ly = 0;
int news = 0;
int test_2_8 = 0;

const std::string C_O_I_N = "x7Kq2Rb9Lm4Tz#Pd8Vw3Hn%Yc6";
const std::string CN1 = "0abcdefg";
const std::string ac_SET = "0123456789ABCDEF";
const std::string shop_SET = "0123456789";

void reset_state() {
  c[0] = 0, c[1] = 2, c[2] = 0, c[3] = 0;
  coin = 0;
  std::fill(ac, ac + 3, 0);
  std::fill(cs, cs + 3, 0);
  std::fill(shop, shop + 2, 0);
  ly = news = test_2_8 = 0;
}

void get_coin(Handle h, int amount) {
  h << "\n";
  SetConsoleTextAttribute(h, 6);
  h << "恭喜获得:[金币]x" << amount << "\n";
  coin += amount;
}

char ac_change(const int flags[3]) {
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

bool output(const std::string& code) { return replace_file(kSaveFile, code); }

int in_coin(std::string_view code) {
  if (code.empty()) return 0;
  std::size_t k = C_O_I_N.find(code[0]);
  return k == std::string::npos ? 0 : static_cast<int>(10 * k);
}

void char_change(char ch, int* flags, int count, Handle h) {
  std::size_t v =
      ch == 0 ? std::string::npos
              : ac_SET.find(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  if (v == std::string::npos) {
    SetConsoleTextAttribute(h, 12);
    h << "读入数据错误,请检查你的输入\n";
    wait(1);
    SetConsoleTextAttribute(h, 7);
    v = 0;
  }
  for (int i = 0; i < count; ++i) flags[i] = static_cast<int>((v >> i) & 1);
}

namespace {
void read_progress(char ch, int& into, Handle h) {
  std::size_t p = ch == 0 ? std::string::npos : CN1.find(ch);
  if (p == std::string::npos) {
    SetConsoleTextAttribute(h, 12);
    h << "读入存档码错误,代码:0x01\n";
    wait(1);
    SetConsoleTextAttribute(h, 7);
    throw GameExit{1, "读入存档码错误,代码:0x01"};
  }
  into = static_cast<int>(p);
}
}  // namespace

void load_code(std::string_view code, Handle h) {
  auto at = [&](std::size_t i) { return i < code.size() ? code[i] : '\0'; };
  coin = in_coin(code);
  char_change(at(2), ac, 3, h);
  char_change(at(3), shop, 2, h);
  read_progress(at(1), cs[1], h);
  read_progress(at(4), cs[2], h);
}

}  // namespace mzq
