// The shop: buying the gun, the refusals, leaving, the titles' colours.
#include "game_test.h"
#include "hub/screens.h"
#include "level_script.h"

namespace mzq::testing {
namespace {

using Shop = GameTest;

TEST_F(Shop, AnswersEachBuyKey) {
  struct Case {
    int coins, gun, shield;
    const char* key;
    const char* said;  // nullptr: no message, the shop is left
    int coins_after, gun_after, shield_after;
  } cases[] = {
      {60, 0, 0, "1", "你成功买下了商品[能量弹枪]!", 0, 1, 0},
      {59, 0, 0, "1", "金币不足,购买失败!", 59, 0, 0},
      {120, 1, 0, "1", "你已经购买过这件商品了", 120, 1, 0},
      {30, 1, 0, "1", "金币不足,购买失败!", 30, 1, 0},  // coins tested before ownership
      {500, 0, 0, "2", "金币不足,购买失败!", 500, 0, 0},
      {500, 1, 1, "2", "金币不足,购买失败!", 500, 1, 1},
      {500, 0, 0, "B", nullptr, 500, 0, 0},
      {500, 0, 0, "^Z", nullptr, 500, 0, 0},
  };
  // The rows fix the price at 60: 60 coins buy the gun and leave 0, while 59 are refused and kept.
  // For B and ^Z the shop has already returned, so no X follows the key.
  for (const Case& k : cases) {
    // X leaves after the message and the redraw.
    Attempt a = attempt(shop_list, 2, 0, std::string(k.key) + (k.said ? " X" : ""), nullptr, [&] {
      // All three globals are set for each case, so a purchase in one row can't leak into the
      // next.
      coin = k.coins;
      shop[0] = k.gun;
      shop[1] = k.shield;
    });
    EXPECT_TRUE(a.returned);
    const std::string& all = a.transcript();
    for (const char* msg :
         {"你成功买下了商品[能量弹枪]!", "金币不足,购买失败!", "你已经购买过这件商品了"}) {
      // All three messages are looked for: the expected one must be there and the other two must
      // not. With a null said the && stops before a std::string is built from it.
      EXPECT_EQ(all.find(msg) != std::string::npos, k.said && std::string(msg) == k.said)
          << k.coins << " " << k.key << " " << msg;
    }
    EXPECT_EQ(coin, k.coins_after) << k.coins << " " << k.key;
    EXPECT_EQ(shop[0], k.gun_after) << k.coins << " " << k.key;
    EXPECT_EQ(shop[1], k.shield_after) << k.coins << " " << k.key;
    // A message holds the shop for one second on the console's clock, and leaving without one
    // takes no time.
    EXPECT_EQ(a.con->now_ms(), k.said ? 1000 : 0) << k.coins << " " << k.key;
  }
}

TEST_F(Shop, PurchaseShowsAtOnceAndMessagesAreColoured) {
  coin = 60;
  con.keys({"1", "Q"});
  shop_list(h);
  // Message in bright green, then the redraw with the new balance and the cyan gun title.
  EXPECT_EQ(colour_of(con, "你成功买下了商品[能量弹枪]!"), 10);
  const Screen& s = con.screen();
  EXPECT_EQ(s.text(0), "新·咕噜迷阵记");
  EXPECT_NE(s.find("剩余金币:0"), -1);
  EXPECT_EQ(s.color_of(s.find("商品1:[能量弹枪]"), "商品1"), 11);
  EXPECT_EQ(s.color_of(s.find("商品2:[能量护盾]"), "商品2"), 8);
  EXPECT_EQ(s.color_of(s.find("剩余金币:0"), "剩余金币"), 6);
  EXPECT_EQ(s.color_of(s.find("能力值:C"), "C"), 4);
  EXPECT_EQ(s.color_of(s.find("能力值:B"), "B"), 6);
  EXPECT_EQ(s.color_of(s.find("射程:很近(2格)"), "很近"), 4);
  EXPECT_EQ(s.color_of(s.find("非常非常良心且便宜"), "非常"), 13);
}

TEST_F(Shop, RefusalIsRedAndAShieldFromASaveCodeShowsCyan) {
  // Ownership is set directly because key 2 is refused even with 500 coins in the cases above.
  shop[1] = 1;
  con.keys({"2", "Q"});
  shop_list(h);
  EXPECT_EQ(colour_of(con, "金币不足,购买失败!"), 4);
  const Screen& s = con.screen();
  EXPECT_EQ(s.color_of(s.find("商品2:[能量护盾]"), "商品2"), 11);
  EXPECT_EQ(s.color_of(s.find("商品1:[能量弹枪]"), "商品1"), 8);
}

}  // namespace
}  // namespace mzq::testing
