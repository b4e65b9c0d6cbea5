// The shop: coins, the two goods, buying the energy gun for 60 coins.
#include "hub/screens.h"
#include "state/state.h"

namespace mzq {

namespace {

// Runs the shop as a loop: draw the page, wait for a key, act on 1 or 2, hold the answer for a
// second and redraw. The page and the purchase share the coin balance and the shop flags, so a
// purchase shows on the next page as fewer coins and a recoloured title. A wait that ends with
// neither key down leaves the shop.
constexpr int kGunPrice = 60;

void page(Handle h) {
  SetConsoleTextAttribute(h, 9);
  h << tr("阿呱的良心商店-童叟无欺\n");
  colorclear(h);
  // TRANSLATORS: the part in braces is shown in colour, without the braces.
  const std::string_view notice =
      tr("温馨提示:阿呱的商店绝对{非常非常良心且便宜},不骗人\nps:"
         "你购买的商品只有在标注的适用关卡中才能使用!\n");
  const std::size_t open = notice.find('{'), close = notice.find('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    h << notice;  // a translation without its braces: all of it plain
  } else {
    h << notice.substr(0, open);
    SetConsoleTextAttribute(h, 13);
    h << notice.substr(open + 1, close - open - 1);
    colorclear(h);
    h << notice.substr(close + 1);
  }
  SetConsoleTextAttribute(h, 6);
  h << tr("剩余金币:") << coin << "\n\n";

  // An owned good's name is lit; its grade letter is the same in every edition.
  lines(h,
        {{shop[0] != 0 ? 11 : 8, N_("商品1:[能量弹枪]\n")},
         {7, N_("能力值:")},
         {4, {}, "C\n"},
         {7, N_("描述:新手必备远程武器,价格便宜,子弹还能化为能量体穿墙攻击,买到就是赚到!\n"
                "使用方法:按下Ctrl+想要发射子弹的方向(如Ctrl+W,Ctrl+D)即可直接击中对应方向的敌人\n"
                "射程:")},
         {4, N_("很近(2格)\n")},
         {7, N_("价格:")},
         {10, N_("60金币\n")},
         {7, N_("适用关卡:暂时仅可用于1-5,1-7\n\n")}});
  lines(h, {{shop[1] != 0 ? 11 : 8, N_("商品2:[能量护盾]\n")},
            {7, N_("能力值:")},
            {6, {}, "B\n"},
            {7, N_("描述:新手必备的防御器具,让你进可攻,退可守!\n")},
            {-1, N_("价格:")},
            {10, N_("60金币\n")},
            {7, N_("适用关卡:暂无\n\n")}});
}

}  // namespace

void shop_list(Handle h) {
  cls();
  for (;;) {
    cls();
    logo(h);
    page(h);
    pause();
    if (down('1')) {
      // Coins are tested before ownership: a poor owner hears he is short.
      if (coin > kGunPrice - 1 && shop[0] == 0) {
        SetConsoleTextAttribute(h, 10);
        h << tr("你成功买下了商品[能量弹枪]!\n");
        coin -= kGunPrice;
        shop[0] = 1;
      } else if (coin > kGunPrice - 1) {
        SetConsoleTextAttribute(h, 4);
        h << tr("你已经购买过这件商品了\n");
      } else {
        SetConsoleTextAttribute(h, 4);
        h << tr("金币不足,购买失败!\n");
      }
    } else if (down('2')) {
      // The shield is listed but not for sale.
      SetConsoleTextAttribute(h, 4);
      h << tr("金币不足,购买失败!\n");
    } else {
      return;
    }
    Sleep(1000);
  }
}

}  // namespace mzq
