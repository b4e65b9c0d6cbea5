// Level 2, 千万别手欠!: three rules that change as they are obeyed, each with
// a trick way past it (a phantom block, walls of the wrong colour, a cheat
// command, a hole in the wall, a rule in the wrong colour).
#include "data/level2.h"
#include "levels/levels.h"
#include "levels/maze.h"
#include "state/events.h"
#include "state/state.h"

namespace mzq {
namespace {

const MazeLevel kLevel{2, data::level2, {1, 1}, {1, 10, 1, 10}};
// TRANSLATORS: "樯" (code 3) is a wall that is not one: a glyph that looks
// like the wall's "墙" at a glance.
const Tiles kTiles = {{1, {NC_("glyph", "墙"), 10}},
                      {2, {NC_("glyph", "门"), 9}},
                      {3, {NC_("glyph", "樯"), 10}},
                      {9, {NC_("glyph", "墙"), 2}}};

struct Rules {
  bool rule1_passed = false, rule2_passed = false;
  int k = 0, i = 0, l = 0;  // presses of K, I and L counted on hard in rule 2

  bool rule1() const { return !rule1_passed && !rule2_passed; }
  bool rule2() const { return rule1_passed && !rule2_passed; }
  bool rule3() const { return rule1_passed && rule2_passed; }
};

bool hard() { return c[1] == 3; }

constexpr Msgid kIntro =
    N_("你的头上出现了一个提示:千万别手欠! 你瞬间回想起在一款名为咕噜迷阵记v2.5.0的游戏里的惨痛经历"
       "...... 好在你积攒了足够的经验,继续努力吧!");
constexpr Msgid kBumpStory =
    N_("因为第一次的成功,你得意极了,以为自己学会了穿墙术 你猛地撞向矩阵的墙壁,墙壁质量巨好,"
       "你疼的呜哇乱叫");
constexpr Msgid kPhantomStory =
    N_("你想起了在家里打游戏玩坑图时的情景,每次都被幻象方块坑到 你试图穿越方块,你成功了, "
       "你在地图的另一个地方出现......");
constexpr Msgid kPaintStory =
    N_("你自以为发现了一面假墙,你十分兴奋,一头撞了上去 你的头上鼓起了一个大包,你仔细一看, "
       "发现这面墙上只是涂了一层荧光涂料......");
constexpr Msgid kTpStory =
    N_("因为一直被坑,你非常气恼,打算开指令过关,没想到真成功了 你输入了/tp指令来到了门前 "
       "但新的规则却给了你1000点暴击......");
constexpr Msgid kAnticheatStory =
    N_("你试图开指令过关,没想到作者开了防作弊系统 看来这个办法是行不通了,你只能另寻他路...... "
       "作者:哈哈,没想到吧!");
constexpr Msgid kHollowStory =
    N_("你发现了有几堵墙的颜色不正常! 你试着用手触摸它们,果然是空心的!你赶紧顺着他们钻了进去 "
       "你成功了,你来到了地图的另一个地方......");
constexpr Msgid kKillStory =
    N_("你觉得作者太玩不起了,干脆输入了/kill,没想到这个指令生效了 "
       "你赶紧在门前面设置了重生点,你被瞬间传送到门前 但新的规则却给了你1000点暴击......");
constexpr Msgid kRightFail =
    N_("你因为通过了规则1感到得意,你试图打破规则向右走,你认为规则很菜, "
       "却发现你的面前出现了一个弹簧,你被弹飞了起来,变成了一只自由的小鸟 过关失败");
constexpr Msgid kLeftFail =
    N_("你试图打破规则向左走,你认为规则很菜, 却忘记了在咕噜迷阵记v2.5.0里的惨痛经历 "
       "你被突然出现的尖刺扎成了刺猬 过关失败");
constexpr Msgid kDoorFail =
    N_("作为一个勇士,你用尽全身力气朝门撞去,但门的弹性很好 "
       "你以牛顿不能理解的角度在矩阵中托马斯回旋 过关失败");
constexpr Msgid kDoorClear =
    N_("作为一个细心的小盆友,你发现规则的颜色不对! 你用尽全身力气朝门撞去,果然, "
       "门以牛顿不能理解的角度在矩阵中托马斯回旋 你赶紧跑了出去 已解锁第三关:我的密码!");
constexpr Msgid kHoleClear =
    N_("你发现墙上有一个洞,你钻了过去,眼前豁然开朗 已解锁第三关:我的密码!");
constexpr Msgid kBackHome = N_("按任意键回到首页");

}  // namespace

void case2(Handle h) {
  Maze m = open_maze(h, kLevel, kIntro, N_("\n按任意键继续游戏\n"));
  if (c[1] == 1) {  // easy: the left column is closed
    m.set(2, 1, 1);
    m.set(6, 1, 1);
  }
  if (hard()) m.set(9, 11, 1);  // hard: no hole beside the last corridor
  Rules st;
  for (;;) {
    cls();
    if (st.rule3()) {
      draw_hint(h, N_("任务3:不要进门!"), hard() ? 4 : 13);
    } else if (st.rule2()) {
      draw_hint(h, N_("任务2:不要向右走!(提示:和MC指令有关)"));
    } else {
      draw_hint(h, N_("任务1:不要向左走!"));
    }
    draw(h, m, kTiles);
    pause();

    if (down('D')) {
      if (st.rule3() && !hard() && m.at(9, 10)) {  // through the hole
        st.rule1_passed = false;
        clear_level(h, m, kHoleClear);
        return;
      }
      if (st.rule2()) {
        fail_level(h, kRightFail, kBackHome);
        return;
      }
      step(m, 'D');
    }
    if (down('A')) {
      if (st.rule1()) {
        fail_level(h, kLeftFail, kBackHome);
        return;
      }
      if (st.rule2()) {
        interlude(h, kBumpStory);
      } else {
        step(m, 'A');
      }
    }
    if (down('S')) {
      if (st.rule2()) {
        const Pos below = target(m.player, 'S');
        if (below.row > 10 || m.code(below.row, below.col) == 1) interlude(h, kBumpStory);
      } else {
        step(m, 'S');
      }
    }
    if (st.rule3() && m.at(10, 10)) {  // the door entered
      if (!hard()) {
        fail_level(h, kDoorFail, kBackHome);
        return;
      }
      events::cleared();
      cls();
      print(kDoorClear, h);
      h << tr("\n通关成功,按任意键回到首页\n");
      pause();
      first_clear(h, m);
      pause();
      return;
    }
    if (down('W')) {
      if (m.at(1, 1) && c[1] == 1) {  // the phantom block above the start
        st.rule1_passed = true;
        m.player = {9, 1};
        m.set(8, 1, 1);
        interlude(h, kPhantomStory);
      } else if (m.at(1, 1)) {
        interlude(h, kPaintStory);
      } else {
        step(m, 'W');
      }
    }
    if (exit()) return;
    if (down('T') && st.rule2()) {  // /tp
      if (!hard()) {
        st.rule2_passed = true;
        m.player.col = 10;
        interlude(h, kTpStory);
      } else {
        interlude(h, kAnticheatStory);
      }
    }
    if (hard() && st.rule2()) {
      if (down('K')) ++st.k;
      if (down('I')) ++st.i;
      if (down('L')) ++st.l;
    }
    if (m.at(9, 1) && c[1] != 1 && st.rule1()) {  // walls of the wrong colour
      interlude(h, kHollowStory);
      st.rule1_passed = true;
    }
    if (st.k == 1 && st.i == 1 && st.l == 2 && hard() && st.rule2()) {  // /kill
      st.rule2_passed = true;
      m.player.col = 10;
      interlude(h, kKillStory);
    }
  }
}

const LevelInfo kLevel2Info = {2,
                               N_("第二关:千万别手欠!"),
                               N_("第二关:千万别手欠!(冒险中)"),
                               N_("第二关:暂未解锁"),
                               {N_("综合难度:1.1 坑人指数:0.6"), N_("综合难度:1.1 坑人指数:0.7"),
                                N_("综合难度:1.1 坑人指数:0.8")},
                               case2};

}  // namespace mzq
