// The achievements list: the three achievements, earned or locked.
#include "hub/screens.h"
#include "state/state.h"

namespace mzq {

namespace {

struct Achievement {
  Msgid title;
  Msgid earned;
  Msgid locked;
};

// Row i belongs to ac[i], so the order here must match that array. N_ only marks the texts; atimet
// translates them when drawing, in the language then in force.
constexpr Achievement kList[3] = {
    {N_("成就1:[数学天才!]"),
     N_("获得难度:简单\n获得条件:在第四关内使用电视收听嘟哥的发言\n描述:谁教你这么计算的???"),
     N_("获得难度:简单\n获得条件:-\n描述:-\n该成就暂未解锁,快去冒险模式探险吧!")},
    {N_("成就2:[极限拉扯I]"),
     N_("获得难度:中等\n获得条件:在第五关触发机制怪并在追逐中成功抵达终点\n描述:都说怪物很厉害,"
        "原来不过如此!"),
     N_("获得难度:中等\n获得条件:-\n描述:-\n该成就暂未解锁,快去冒险模式探险吧!")},
    {N_("成就3:['钞'能力的力量!]"),
     N_("获得难度:中等\n获得条件:通关1-6在商店购买到[能量弹枪]后,回头打败1-5的怪物\n描述:怪物:"
        "难道这就是钞能力的火力吗..."),
     N_("获得难度:中等\n获得条件:-\n描述:-\n该成就暂未解锁,快去自行探索吧!")},
};

}  // namespace

// The hub has cleared the screen already.
void atimet(Handle h) {
  SetConsoleTextAttribute(h, 9);
  h << tr("成就列表(3)\n");
  for (int i = 0; i < 3; ++i) {
    // Any value other than 1 counts as locked: the title turns from colour 10 to 8 and the text
    // that withholds the condition is shown.
    const bool earned = ac[i] == 1;
    SetConsoleTextAttribute(h, earned ? 10 : 8);
    h << tr(kList[i].title) << "\n";
    colorclear(h);
    h << tr(earned ? kList[i].earned : kList[i].locked) << "\n";
  }
  h << tr("\n按任意键返回首页\n");
  pause();
}

}  // namespace mzq
