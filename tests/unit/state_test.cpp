// The coin award and the save code: building, reading back, the save file.
#include "game_test.h"

namespace mzq::testing {
namespace {

using State = GameTest;

TEST_F(State, GetCoinPrintsAwardInYellowAndAdds) {
  get_coin(h, 10);
  EXPECT_EQ(con.transcript(), "\n恭喜获得:[金币]x10\n");
  EXPECT_EQ(con.runs().back().color, 6);
  EXPECT_EQ(coin, 10);
}

TEST_F(State, AlphabetsKeepTheirRules) {
  ASSERT_EQ(C_O_I_N.size(), 26u);
  for (std::size_t i = 0; i < C_O_I_N.size(); ++i) {
    EXPECT_GT(C_O_I_N[i], ' ');
    EXPECT_LT(C_O_I_N[i], 127);
    EXPECT_EQ(C_O_I_N.find(C_O_I_N[i]), i) << "duplicate " << C_O_I_N[i];
  }
}

TEST_F(State, BuildsCodes) {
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
  EXPECT_EQ(fresh_code(), std::string(1, C_O_I_N[0]) + "0000");
}

TEST_F(State, ReadsCodesBack) {
  const std::string c0(1, C_O_I_N[0]), c5(1, C_O_I_N[5]);
  struct Case {
    std::string code;
    int coins, p1, p2;
    int a[3], s[2];
    bool error_line;
  } cases[] = {
      {c0 + "0000", 0, 0, 0, {0, 0, 0}, {0, 0}, false},
      {c5 + "c510", 50, 3, 0, {1, 0, 1}, {1, 0}, false},
      {c0 + "0F70", 0, 0, 0, {1, 1, 1}, {1, 1}, false},
      {c0 + "0f4g", 0, 0, 7, {1, 1, 1}, {0, 0}, false},
      {c0 + "08C0", 0, 0, 0, {0, 0, 0}, {0, 0}, false},  // high bits dropped
      {c0 + "0C00", 0, 0, 0, {0, 0, 1}, {0, 0}, false},
      {" 00000", 0, 0, 0, {0, 0, 0}, {0, 0}, false},    // ' ' is no coin: 0, silently
      {c0 + "0z00", 0, 0, 0, {0, 0, 0}, {0, 0}, true},  // bad flag: line, flags 0
      {c5 + "gxy0extra", 50, 7, 0, {0, 0, 0}, {0, 0}, true},
  };
  for (const Case& k : cases) {
    reset_state();
    ac[0] = shop[1] = 1;  // decoding overwrites whatever was there
    std::size_t before = con.mark();
    load_code(k.code, h);
    EXPECT_EQ(coin, k.coins) << k.code;
    EXPECT_EQ(cs[1], k.p1) << k.code;
    EXPECT_EQ(cs[2], k.p2) << k.code;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ac[i], k.a[i]) << k.code << " ac " << i;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(shop[i], k.s[i]) << k.code << " shop " << i;
    EXPECT_EQ(con.transcript_since(before).find("读入数据错误,请检查你的输入") != std::string::npos,
              k.error_line)
        << k.code;
  }
}

TEST_F(State, RoundTripsEveryProgressAndFlagCombination) {
  for (int coins = 0; coins < 260; coins += 10) {
    for (int p = 0; p < 8; ++p) {
      for (int f = 0; f < 8; ++f) {
        const int a[3] = {f & 1, (f >> 1) & 1, (f >> 2) & 1}, s[2] = {f & 1, (f >> 1) & 1};
        load_code(out(coins, p, 7 - p, a, s), h);
        ASSERT_EQ(coin, coins);
        ASSERT_EQ(cs[1], p);
        ASSERT_EQ(cs[2], 7 - p);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(ac[i], a[i]);
        for (int i = 0; i < 2; ++i) ASSERT_EQ(shop[i], s[i]);
      }
    }
  }
}

TEST_F(State, BadProgressStopsTheGame) {
  const std::string c0(1, C_O_I_N[0]);
  for (std::string code : {c0 + "A000", c0 + "h000", c0 + "5000", c0 + "000h", c0 + "000"}) {
    std::size_t before = con.mark();
    try {
      load_code(code, h);
      ADD_FAILURE() << code << " loaded";
    } catch (const GameExit& e) {
      EXPECT_EQ(e.status, 1) << code;
    }
    std::string said = con.transcript_since(before);
    EXPECT_NE(said.find("读入存档码错误,代码:0x01"), std::string::npos) << code;
  }
  // The message is red and followed by the default colour and a 1 s wait.
  EXPECT_EQ(con.color(), 7);
}

TEST_F(State, OutputWritesExactlyTheCode) {
  ASSERT_TRUE(output("abcde"));
  EXPECT_EQ(save_file(), "abcde");
  ASSERT_TRUE(output(fresh_code()));
  EXPECT_EQ(save_file(), fresh_code());
}

}  // namespace
}  // namespace mzq::testing
