// The chapter menus: the level lists with their states, the keys that start
// a level, and the start screen with the difficulty and the rating.
#include "hub/screens.h"
#include "state/state.h"

namespace mzq {
namespace {

struct LevelInfo {
  const char* name;
  const char* playing;
  const char* locked;
  const char* rating[3];  // easy, normal, hard
  void (*run)(Handle);
};

const LevelInfo chapter1[7] = {
    {"第一关:初探矩阵",
     "第一关:初探矩阵(冒险中)",
     "",
     {"综合难度:1.0 坑人指数:0.5", "综合难度:1.0 坑人指数:0.6", "综合难度:1.0 坑人指数:0.6"},
     case1},
    {"第二关:千万别手欠!",
     "第二关:千万别手欠!(冒险中)",
     "第二关:暂未解锁",
     {"综合难度:1.1 坑人指数:0.6", "综合难度:1.1 坑人指数:0.7", "综合难度:1.1 坑人指数:0.8"},
     case2},
    {"第三关:我的密码!",
     "第三关:我的密码!(冒险中)",
     "第三关:暂未解锁",
     {"综合难度:1.0 坑人指数:0.9", "综合难度:1.0 坑人指数:1.0", "综合难度:1.1 坑人指数:1.0"},
     case3},
    {"第四关:两面夹击",
     "第四关:两面夹击(冒险中)",
     "第四关:暂未解锁",
     {"综合难度:1.0 坑人指数:0.9", "综合难度:1.1 坑人指数:1.0", "综合难度:1.2 坑人指数:1.0"},
     case4},
    {"第五关:天黑请闭眼",
     "第五关:天黑请闭眼(冒险中)",
     "第五关:暂未解锁",
     {"综合难度:1.1 坑人指数:0.9", "综合难度:1.1 坑人指数:0.9", "综合难度:1.2 坑人指数:1.0"},
     case5},
    {"第六关:防不胜防!",
     "第六关:防不胜防!(冒险中)",
     "第六关:暂未解锁",
     {"综合难度:1.1 坑人指数:1.1", "综合难度:1.2 坑人指数:1.2", "综合难度:1.2 坑人指数:1.2"},
     case6},
    {"第七关:千万别手欠2(boss!)",
     "第七关:千万别手欠2(boss挑战中!)",
     "第七关:暂未解锁",
     {"综合难度:????? 坑人指数:?????", "综合难度:????? 坑人指数:?????",
      "综合难度:????? 坑人指数:?????"},
     case7},
};

const LevelInfo chapter2_level8 = {
    "第八关:计算小能手",
    "第八关:计算小能手(冒险中)",
    "",
    {"综合难度:1.3 坑人指数:1.4", "综合难度:1.5 坑人指数:1.4", "综合难度:1.5 坑人指数:1.4"},
    case8};

constexpr const char* ctrl_z_hint =
    "温馨提示:关卡内按Ctrl+Z可退出关卡,播放剧情时按Ctrl+Z优先跳过剧情!\n";

// The start screen, the three seconds, then the level itself.
void start(Handle h, const LevelInfo& level, bool boss) {
  cls();
  logo(h);
  SetConsoleTextAttribute(h, 7);
  h << level.name << "\n";
  SetConsoleTextAttribute(h, 8);
  h << "当前难度:";
  int d = c[1];
  if (d < 1 || d > 3) d = 2;  // only the control console writes it, always 1 to 3
  static constexpr struct {
    const char* name;
    int color;
  } difficulty[3] = {{"简单模式", 10}, {"普通模式", 14}, {"困难模式", 12}};
  SetConsoleTextAttribute(h, difficulty[d - 1].color);
  h << difficulty[d - 1].name << "\n";
  SetConsoleTextAttribute(h, 13);
  h << level.rating[d - 1] << "\n";
  SetConsoleTextAttribute(h, 3);
  h << (boss ? "游戏将在3秒后开始\n提示:如果你的Windows版本在win10以下,全屏游戏体验更佳!\n"
             : "游戏将在3秒后开始\n");
  wait(3);
  level.run(h);
}

}  // namespace

void ch_case1(Handle h) {
  // The key of level n is the digit n + 3; level 7 takes 0.
  static constexpr char keys[7] = {'4', '5', '6', '7', '8', '9', '0'};
  for (;;) {
    cls();
    SetConsoleTextAttribute(h, 8);
    h << "开始冒险吧!\n";
    colorclear(h);
    const int p = cs[1];
    for (int n = 1; n <= 7; ++n) {
      const LevelInfo& level = chapter1[n - 1];
      if (p >= n) {
        SetConsoleTextAttribute(h, 10);
        h << level.name << "\n";
      } else if (p == n - 1) {
        SetConsoleTextAttribute(h, 12);
        h << level.playing << "\n";
      } else {
        SetConsoleTextAttribute(h, 8);
        h << (c[3] != 0 ? level.name : level.locked) << "\n";
      }
    }
    SetConsoleTextAttribute(h, 8);
    h << (c[3] != 0 ? "挑战关卡I:拼手速大战!(敬请期待)" : "挑战关卡I:暂未制作,敬请期待!") << "\n\n";
    SetConsoleTextAttribute(h, 13);
    h << ctrl_z_hint;
    SetConsoleTextAttribute(h, 9);
    h << "如果想游玩关卡,请按下关卡编号+3对应的数字按键\n小贴士:单击按键B即可返回首页!\n\n";
    colorclear(h);
    pause();

    // One chain: the first key that is down and open wins.
    for (int n = 1; n <= 7; ++n) {
      if (down(keys[n - 1]) && p > n - 2) {
        start(h, chapter1[n - 1], n == 7);
        return;
      }
    }
    if (down('B')) return;
  }
}

void ch_case2(Handle h) {
  for (;;) {
    cls();
    SetConsoleTextAttribute(h, 8);
    h << "开始冒险吧!\n";
    colorclear(h);
    if (cs[2] > 0) {
      SetConsoleTextAttribute(h, 10);
      h << chapter2_level8.name << "\n\n";
    } else {
      SetConsoleTextAttribute(h, 12);
      h << chapter2_level8.playing << "\n\n";
    }
    SetConsoleTextAttribute(h, 13);
    h << ctrl_z_hint;
    SetConsoleTextAttribute(h, 9);
    h << "如果想游玩关卡,请按下关卡编号-4对应的数字按键\n小贴士:单击按键B即可返回首页!\n\n";
    colorclear(h);
    pause();
    if (down('4')) {
      start(h, chapter2_level8, false);
      return;
    }
    if (down('B')) return;
  }
}

}  // namespace mzq
