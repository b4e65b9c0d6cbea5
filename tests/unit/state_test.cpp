// The coin award, the fresh state and the save code: building, decoding, the save file.
#include <vector>

#include "game_test.h"
#include "levels/levels.h"

namespace mzq::testing {
namespace {

using State = GameTest;

// The check is for exactly 10, not a difference, so it relies on coin being 0 when the test
// starts.
TEST_F(State, GetCoinPrintsAwardInYellowAndAdds) {
  get_coin(h, 10);
  EXPECT_EQ(con.transcript(), "\n恭喜获得:[金币]x10\n");
  EXPECT_EQ(con.runs().back().color, 6);
  EXPECT_EQ(coin, 10);
}

// A code character's position in the alphabet is its value, 26 places standing for 0 to 250 coins
// in tens. find returns the first position, so a repeated character fails at its second place:
// decoding could not tell the two apart.
TEST_F(State, AlphabetsKeepTheirRules) {
  ASSERT_EQ(C_O_I_N.size(), 26u);
  for (std::size_t i = 0; i < C_O_I_N.size(); ++i) {
    EXPECT_GT(C_O_I_N[i], ' ');
    EXPECT_LT(C_O_I_N[i], 127);
    EXPECT_EQ(C_O_I_N.find(C_O_I_N[i]), i) << "duplicate " << C_O_I_N[i];
  }
}

TEST_F(State, BuildsCodes) {
  // A code is five characters: coins, p1, the a flags, the s flags, p2. With 57 coins the first is
  // C_O_I_N[5], and the odd 7 is lost; p1 of 3 gives 'c'; a of {1, 0, 1} gives 1 + 4 = 5; s of {1,
  // 0} gives 1; p2 of 0 gives '0'.
  struct Case {
    int coins, p1, p2;
    int a[3], s[2];
    std::string want;
  } cases[] = {
      {0, 0, 0, {0, 0, 0}, {0, 0}, fresh_code()},
      {57, 3, 0, {1, 0, 1}, {1, 0}, std::string(1, C_O_I_N[5]) + "c510"},
      {0, 7, 7, {1, 1, 1}, {1, 1}, std::string(1, C_O_I_N[0]) + "g73g"},
      {0, 0, 0, {2, 2, 2}, {2, 2}, fresh_code()},  // only exactly 1 counts
      {259, 0, 0, {0, 0, 0}, {0, 0}, std::string(1, C_O_I_N[25]) + "0000"},
      {260, 0, 0, {0, 0, 0}, {0, 0}, std::string(1, C_O_I_N[25]) + "0000"},  // held at the top
      {-35, 0, 0, {0, 0, 0}, {0, 0}, std::string(1, C_O_I_N[0]) + "0000"},   // and at the bottom
  };
  for (const Case& k : cases) {
    EXPECT_EQ(out(k.coins, k.p1, k.p2, k.a, k.s), k.want) << k.coins;
  }
  // Two rows above expect fresh_code() itself, which shows only that the two functions agree; this
  // pins the text they agree on.
  EXPECT_EQ(fresh_code(), std::string(1, C_O_I_N[0]) + "0000");
}

TEST_F(State, DecodesCodes) {
  const std::string c0(1, C_O_I_N[0]), c5(1, C_O_I_N[5]);
  constexpr CodeFault F = CodeFault::flags, P = CodeFault::progress;
  // Flag characters are read as hexadecimal in either case, and only the low bits count: three for
  // ac, two for shop. So 'F' is 15, masked to 7, which sets all three ac flags, while 'C' is 12,
  // masked to 4, which sets only ac[2], and as a shop character is masked to 0. Characters after
  // the fifth are ignored.
  struct Case {
    std::string code;
    int coins, p1, p2;
    int a[3], s[2];
    // Compared in order, with one entry for each bad or absent flag character and the progress
    // fault last.
    std::vector<CodeFault> faults;
    bool loads;
  } cases[] = {
      {c0 + "0000", 0, 0, 0, {0, 0, 0}, {0, 0}, {}, true},
      {c5 + "c510", 50, 3, 0, {1, 0, 1}, {1, 0}, {}, true},
      {c0 + "0F70", 0, 0, 0, {1, 1, 1}, {1, 1}, {}, true},
      {c0 + "0f4g", 0, 0, 7, {1, 1, 1}, {0, 0}, {}, true},
      {c0 + "08C0", 0, 0, 0, {0, 0, 0}, {0, 0}, {}, true},  // high bits dropped
      {c0 + "0C00", 0, 0, 0, {0, 0, 1}, {0, 0}, {}, true},
      {" 00000", 0, 0, 0, {0, 0, 0}, {0, 0}, {}, true},      // ' ' is no coin: 0, silently
      {c0 + "0z00", 0, 0, 0, {0, 0, 0}, {0, 0}, {F}, true},  // bad flag: flags 0, still loads
      {c0 + "07z0", 0, 0, 0, {1, 1, 1}, {0, 0}, {F}, true},
      {c5 + "gxy0extra", 50, 7, 0, {0, 0, 0}, {0, 0}, {F, F}, true},
      // Progress that is none: refused, after the flag faults.
      {c0 + "A000", 0, 0, 0, {0, 0, 0}, {0, 0}, {P}, false},
      {c0 + "h000", 0, 0, 0, {0, 0, 0}, {0, 0}, {P}, false},
      {c0 + "5000", 0, 0, 0, {0, 0, 0}, {0, 0}, {P}, false},
      {c0 + "000h", 0, 0, 0, {0, 0, 0}, {0, 0}, {P}, false},
      {c0 + "000", 0, 0, 0, {0, 0, 0}, {0, 0}, {P}, false},
      {"x0", 0, 0, 0, {0, 0, 0}, {0, 0}, {F, F, P}, false},
      {"", 0, 0, 0, {0, 0, 0}, {0, 0}, {F, F, P}, false},
  };
  for (const Case& k : cases) {
    const DecodedCode d = decode_code(k.code);
    EXPECT_EQ(d.faults, k.faults) << k.code;
    EXPECT_EQ(d.loads(), k.loads) << k.code;
    // A refused code has no progress to compare, so the zeros in those rows only fill the fields.
    if (!d.loads()) continue;
    EXPECT_EQ(d.progress.coin, k.coins) << k.code;
    EXPECT_EQ(d.progress.cs1, k.p1) << k.code;
    EXPECT_EQ(d.progress.cs2, k.p2) << k.code;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.progress.ac[i], k.a[i]) << k.code << " ac " << i;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(d.progress.shop[i], k.s[i]) << k.code << " shop " << i;
  }
}

// Codes players hold, written out: a change of an alphabet would turn them
// into other progress, so none of this is taken from the tables under test.
TEST_F(State, CodesPlayersHoldStayTheirs) {
  EXPECT_EQ(C_O_I_N, "x7Kq2Rb9Lm4Tz#Pd8Vw3Hn%Yc6");
  EXPECT_EQ(CN1, "0abcdefg");
  EXPECT_EQ(ac_SET, "0123456789ABCDEF");
  EXPECT_EQ(shop_SET, "0123456789");
  // Each row is checked both ways, so its coins must be a multiple of ten to come back unchanged.
  // In "me42b", 'm' is at position 9, so 90 coins; 'e' is 5; '4' sets only ac[2]; '2' sets only
  // shop[1]; 'b' is 2.
  struct Case {
    const char* code;
    int coins, p1, p2;
    int a[3], s[2];
  } cases[] = {
      {"x0000", 0, 0, 0, {0, 0, 0}, {0, 0}},
      {"70000", 10, 0, 0, {0, 0, 0}, {0, 0}},
      {"K0000", 20, 0, 0, {0, 0, 0}, {0, 0}},
      {"q0000", 30, 0, 0, {0, 0, 0}, {0, 0}},
      {"20000", 40, 0, 0, {0, 0, 0}, {0, 0}},
      {"R0000", 50, 0, 0, {0, 0, 0}, {0, 0}},
      {"b0000", 60, 0, 0, {0, 0, 0}, {0, 0}},
      {"90000", 70, 0, 0, {0, 0, 0}, {0, 0}},
      {"L0000", 80, 0, 0, {0, 0, 0}, {0, 0}},
      {"m0000", 90, 0, 0, {0, 0, 0}, {0, 0}},
      {"40000", 100, 0, 0, {0, 0, 0}, {0, 0}},
      {"T0000", 110, 0, 0, {0, 0, 0}, {0, 0}},
      {"z0000", 120, 0, 0, {0, 0, 0}, {0, 0}},
      {"#0000", 130, 0, 0, {0, 0, 0}, {0, 0}},
      {"P0000", 140, 0, 0, {0, 0, 0}, {0, 0}},
      {"d0000", 150, 0, 0, {0, 0, 0}, {0, 0}},
      {"80000", 160, 0, 0, {0, 0, 0}, {0, 0}},
      {"V0000", 170, 0, 0, {0, 0, 0}, {0, 0}},
      {"w0000", 180, 0, 0, {0, 0, 0}, {0, 0}},
      {"30000", 190, 0, 0, {0, 0, 0}, {0, 0}},
      {"H0000", 200, 0, 0, {0, 0, 0}, {0, 0}},
      {"n0000", 210, 0, 0, {0, 0, 0}, {0, 0}},
      {"%0000", 220, 0, 0, {0, 0, 0}, {0, 0}},
      {"Y0000", 230, 0, 0, {0, 0, 0}, {0, 0}},
      {"c0000", 240, 0, 0, {0, 0, 0}, {0, 0}},
      {"60000", 250, 0, 0, {0, 0, 0}, {0, 0}},
      // Progress and flags, one character each.
      {"Rc510", 50, 3, 0, {1, 0, 1}, {1, 0}},
      {"xg73g", 0, 7, 7, {1, 1, 1}, {1, 1}},
      {"La20a", 80, 1, 1, {0, 1, 0}, {0, 0}},
      {"me42b", 90, 5, 2, {0, 0, 1}, {0, 1}},
      {"7b31d", 10, 2, 4, {1, 1, 0}, {1, 0}},
      {"6f62f", 250, 6, 6, {0, 1, 1}, {0, 1}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(out(k.coins, k.p1, k.p2, k.a, k.s), k.code);
    const DecodedCode d = decode_code(k.code);
    ASSERT_TRUE(d.loads()) << k.code;
    // Stricter than loads(), which still accepts a code whose bad flags were read as 0.
    EXPECT_TRUE(d.faults.empty()) << k.code;
    EXPECT_EQ(d.progress.coin, k.coins) << k.code;
    EXPECT_EQ(d.progress.cs1, k.p1) << k.code;
    EXPECT_EQ(d.progress.cs2, k.p2) << k.code;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.progress.ac[i], k.a[i]) << k.code << " ac " << i;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(d.progress.shop[i], k.s[i]) << k.code << " shop " << i;
  }
  EXPECT_EQ(fresh_code(), "x0000");
}

TEST_F(State, RoundTripsEveryProgressAndFlagCombination) {
  // Steps of ten, because a code keeps no units, and below 260, because larger amounts are held at
  // 250. Each p is paired with 7 - p, so both progress places take every value from 0 to 7.
  for (int coins = 0; coins < 260; coins += 10) {
    for (int p = 0; p < 8; ++p) {
      for (int f = 0; f < 8; ++f) {
        // The bits of f are the flags, lowest first, and s shares the low two with a: f of 5 gives
        // a = {1, 0, 1} and s = {1, 0}.
        const int a[3] = {f & 1, (f >> 1) & 1, (f >> 2) & 1}, s[2] = {f & 1, (f >> 1) & 1};
        const DecodedCode d = decode_code(out(coins, p, 7 - p, a, s));
        ASSERT_TRUE(d.faults.empty());
        ASSERT_EQ(d.progress.coin, coins);
        ASSERT_EQ(d.progress.cs1, p);
        ASSERT_EQ(d.progress.cs2, 7 - p);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(d.progress.ac[i], a[i]);
        for (int i = 0; i < 2; ++i) ASSERT_EQ(d.progress.shop[i], s[i]);
      }
    }
  }
}

TEST_F(State, ResetGivesEveryVariableItsFreshValue) {
  // Everything set here differs from its fresh value, so a reset that passed over one of them
  // would show below.
  c[1] = 3, c[2] = c[3] = 1, coin = 90, ac[2] = 1, cs[1] = 5, cs[2] = 1, shop[0] = 1;
  ly = news = 1, test_2_8 = 3;
  reset_state();
  // c[1] starts at 2, not 0, so c is compared value by value.
  const int want_c[4] = {0, 2, 0, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], want_c[i]) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ac[i] + cs[i], 0) << i;
  EXPECT_EQ(shop[0] + shop[1] + coin + ly + news + test_2_8, 0);
}

TEST_F(State, OutputWritesExactlyTheCode) {
  ASSERT_TRUE(output("abcde"));
  EXPECT_EQ(save_file(), "abcde");
  // The second write must replace the first; appending would leave ten characters.
  ASSERT_TRUE(output(fresh_code()));
  EXPECT_EQ(save_file(), fresh_code());
}

}  // namespace
}  // namespace mzq::testing
