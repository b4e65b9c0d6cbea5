// The chapter menus: the level lists with their states, the keys that start
// a level, and the start screen with the difficulty and the rating.
#include "hub/screens.h"
#include "levels/levels.h"
#include "state/events.h"
#include "state/state.h"

namespace mzq {
namespace {

constexpr Msgid ctrl_z_hint =
    N_("温馨提示:关卡内按Ctrl+Z可退出关卡,播放剧情时按Ctrl+Z优先跳过剧情!\n");

// The start screen, the three seconds, then the level itself.
void start(Handle h, const LevelInfo& level) {
  cls();
  logo(h);
  SetConsoleTextAttribute(h, 7);
  h << tr(level.name) << "\n";
  SetConsoleTextAttribute(h, 8);
  h << tr("当前难度:");
  int d = c[1];
  if (d < 1 || d > 3) d = 2;  // only the control console writes it, always 1 to 3
  static constexpr struct {
    Msgid name;
    int color;
  } difficulty[3] = {{N_("简单模式"), 10}, {N_("普通模式"), 14}, {N_("困难模式"), 12}};
  SetConsoleTextAttribute(h, difficulty[d - 1].color);
  h << tr(difficulty[d - 1].name) << "\n";
  SetConsoleTextAttribute(h, 13);
  h << tr(level.rating[d - 1]) << "\n";
  SetConsoleTextAttribute(h, 3);
  h << (level.boss
            ? tr("游戏将在3秒后开始\n提示:如果你的Windows版本在win10以下,全屏游戏体验更佳!\n")
            : tr("游戏将在3秒后开始\n"));
  wait(3);
  events::LevelRun run(level.number, d);
  level.run(h);
}

}  // namespace

void ch_case1(Handle h) {
  // The key of level n is the digit n + 3; level 7 takes 0.
  static constexpr char keys[7] = {'4', '5', '6', '7', '8', '9', '0'};
  events::chapter(1);
  for (;;) {
    cls();
    SetConsoleTextAttribute(h, 8);
    h << tr("开始冒险吧!\n");
    colorclear(h);
    const int p = cs[1];
    for (int n = 1; n <= 7; ++n) {
      const LevelInfo& level = *kLevels[n - 1];
      if (p >= n) {
        SetConsoleTextAttribute(h, 10);
        h << tr(level.name) << "\n";
      } else if (p == n - 1) {
        SetConsoleTextAttribute(h, 12);
        h << tr(level.playing) << "\n";
      } else {
        SetConsoleTextAttribute(h, 8);
        h << tr(c[3] != 0 ? level.name : level.locked) << "\n";
      }
    }
    SetConsoleTextAttribute(h, 8);
    h << (c[3] != 0 ? tr("挑战关卡I:拼手速大战!(敬请期待)") : tr("挑战关卡I:暂未制作,敬请期待!"))
      << "\n\n";
    SetConsoleTextAttribute(h, 13);
    h << tr(ctrl_z_hint);
    SetConsoleTextAttribute(h, 9);
    h << tr("如果想游玩关卡,请按下关卡编号+3对应的数字按键\n小贴士:单击按键B即可返回首页!\n\n");
    colorclear(h);
    pause();

    // One chain: the first key that is down and open wins.
    for (int n = 1; n <= 7; ++n) {
      if (down(keys[n - 1]) && p > n - 2) {
        start(h, *kLevels[n - 1]);
        return;
      }
    }
    if (down('B')) return;
  }
}

void ch_case2(Handle h) {
  events::chapter(2);
  for (;;) {
    cls();
    SetConsoleTextAttribute(h, 8);
    h << tr("开始冒险吧!\n");
    colorclear(h);
    const LevelInfo& level8 = *kLevels[7];
    if (cs[2] > 0) {
      SetConsoleTextAttribute(h, 10);
      h << tr(level8.name) << "\n\n";
    } else {
      SetConsoleTextAttribute(h, 12);
      h << tr(level8.playing) << "\n\n";
    }
    SetConsoleTextAttribute(h, 13);
    h << tr(ctrl_z_hint);
    SetConsoleTextAttribute(h, 9);
    h << tr("如果想游玩关卡,请按下关卡编号-4对应的数字按键\n小贴士:单击按键B即可返回首页!\n\n");
    colorclear(h);
    pause();
    if (down('4')) {
      start(h, level8);
      return;
    }
    if (down('B')) return;
  }
}

}  // namespace mzq
