// Level 7, 千万别手欠2(boss!): the boss level. Only an overflow beats the boss:
// the yellow bullet sets the ammunition to -2147483646, and one shot from
// there is taken as a wrap to the largest 64-bit value.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "data/level7.h"
#include "levels/levels.h"
#include "levels/maze.h"
#include "state/events.h"
#include "state/state.h"

namespace mzq {

namespace {

using i64 = std::int64_t;

const MazeLevel kLevel{7, data::level7, {1, 1}, {1, 24, 1, 29}, 20};

// Light is also deadly ground: case7 fails a player who stands on it. It has no entry in kTiles
// and does not block movement, so draw_fight tests for it separately.
constexpr int kLight = -1;
const Tiles kTiles = {
    {1, {NC_("glyph", "墙"), 10}}, {3, {NC_("glyph", "墙"), 9}}, {4, {NC_("glyph", "电"), 12}},
    {5, {NC_("glyph", "弹"), 1}},  {6, {NC_("glyph", "弹"), 6}}, {9, {NC_("glyph", "门"), 9}},
};

constexpr Msgid kIntro = N_(
    "你乘坐电梯来到了下一个矩阵 这个矩阵比其他的都大了很多,明显不对劲! 你拿起随身携带的装备 "
    "看来,今天肯定要打一场硬仗了...... 温馨提示:此关为boss关,会融合前面所有关卡的特性,请做好准备");
constexpr Msgid kRule2 = N_("你试图违反规则2使用自己的[能量手枪],结果它炸膛了 你被炸回了重生点");
constexpr Msgid kSlapped =
    N_("规则突然变了一个颜色,你被boss一巴掌轰飞了出去 boss趁机瞬移到了地图外面 过关失败");
constexpr Msgid kSpiked = N_("你被boss召唤的尖刺扎到了 过关失败");
constexpr Msgid kClear =
    N_("正当你为子弹变成负数而懊恼的时候,你发现因为数据越界,你的子弹数变成了无穷大 "
       "你用尽全力干掉了这个boss,身后的尖刺也追了上来 你赶紧跑进了门里,你掉入了一个大管道内 "
       "这又是哪里?应该怎样才能逃出去呢? 敬请期待:[第二章节:管道追踪]");

constexpr i64 kYellow = -2147483646;        // the smallest 32-bit value plus 2
constexpr i64 kOverflowShot = kYellow - 1;  // what one shot leaves of it
constexpr i64 kInfinite = std::numeric_limits<i64>::max();
constexpr Pos kStart{1, 1};

enum class Boss { dormant, awake, slapped };

struct Fight {
  Pos64 boss{20, 24}, monster{7, 13};
  int radius = 2;
  Boss state = Boss::dormant;
  // front is the last column the spikes have reached, -1 until they start; ammo is 64-bit so that
  // it can hold kInfinite.
  i64 ammo = 0, front = -1, shots = 0;
};

i64 distance(i64 a, i64 b) { return a > b ? a - b : b - a; }

// Being near in either direction is enough. With the boss at (20, 24), a player at (1, 21) is 19
// rows away but only 3 columns, and wakes it.
bool in_wake_band(Pos p, Pos64 boss) {
  return distance(p.row, boss.row) <= 3 || distance(p.col, boss.col) <= 3;
}

void refuse(Handle h) {
  logo(h);
  lines(h, {{8, N_("温馨提示:\n")},
            {12, N_("通过此关需要商品[能量弹枪],请先前往商店购买\n")},
            {13, N_("作者的提醒:这关都叫做boss关了,你以为你赤手空拳可以打败boss吗?上一边去!\n")}});
  colorclear(h);
  wait(2);
}

void header(Handle h, const Fight& st) {
  SetConsoleTextAttribute(h, 13);
  h << tr("剩余弹药:") << static_cast<long long>(st.ammo) << "\n";
  SetConsoleTextAttribute(h, 10);
  h << tr("规则1:不要捡黄色的子弹!\n");
  if (st.ammo < 0) {
    SetConsoleTextAttribute(h, 11);
    h << tr("原来,黄色子弹里装的是退弹器,把你的子弹退成了负数(提示:按Ctrl+Z可以重开)\n");
  } else {
    SetConsoleTextAttribute(h, 10);
    h << tr("规则2:触发boss前,不要试图使用任何武器!\n");
  }
  if (st.state != Boss::dormant) {
    SetConsoleTextAttribute(h, st.state == Boss::awake ? 10 : 12);
    h << tr("规则3:不要攻击boss!\n");
  }
}

// The grid: the player, the dark, the boss, light, the monster, the spike
// front (which turns every cell it draws into light), then the tiles.
void draw_fight(Handle h, Maze& m, const Fight& st) {
  const View v = view(m, st.radius);
  for (int r = 0; r < m.rows; ++r) {
    for (int col = 0; col < m.cols; ++col) {
      if (m.at(r, col)) {
        draw_tile(h, {NC_("glyph", "我"), 7});
      } else if (!v.contains(r, col)) {
        draw_tile(h, {"??", 8});
      } else if (st.boss.is(r, col)) {
        draw_tile(h, {NC_("glyph", "怪"), 4});
      } else if (m.code(r, col) == kLight) {
        draw_tile(h, {NC_("glyph", "光"), 9});
      } else if (st.monster.is(r, col)) {
        draw_tile(h, {NC_("glyph", "怪"), 7});
      } else if (col <= st.front) {
        // Drawing changes the maze: a cell turns deadly once it has been shown as a spike. The
        // player's own cell is taken by the first branch and not converted, so standing still
        // survives the passing front, while stepping onto a converted cell does not.
        m.set(r, col, kLight);
        draw_tile(h, {NC_("glyph", "刺"), 8});
      } else if (auto it = kTiles.find(m.code(r, col)); it != kTiles.end()) {
        draw_tile(h, it->second);
      } else if (m.code(r, col) == 0) {
        h << "  ";
      }
    }
    h << "\n";
  }
}

bool any_shot_chord() { return GUN_A() || GUN_W() || GUN_D() || GUN_S(); }

// Only the coordinates move, so walls neither stop the monster nor get smashed. Jumps of two keep
// the parity of its row: with the player on row 4 it goes 5, 3, 5 and does not get to closing in
// by column.
void chase(const Maze& m, Fight& st) {
  const Pos& p = m.player;
  Pos64& mo = st.monster;
  if (p.row < mo.row) {
    mo.row -= 2;
  } else if (p.row > mo.row) {
    mo.row += 2;
  } else if (p.col < mo.col) {
    mo.col -= 2;
  } else {
    mo.col += 2;
  }
}

}  // namespace

void case7(Handle h) {
  if (shop[0] == 0) {
    cls();
    refuse(h);
    return;
  }
  Maze m = open_maze(h, kLevel, kIntro, N_("\n按任意键开始挑战!\n"));
  // The door, code 9, is solid here: the level is cleared through the ammunition, not by reaching
  // a cell.
  m.blocks = [](char, int code) { return code == 1 || code == 3 || code == 9; };
  Fight st;
  for (;;) {
    cls();
    if (m.here() == 6) st.ammo = kYellow;  // again at every step spent on it
    header(h, st);
    draw_fight(h, m, st);

    if (st.state == Boss::dormant && any_shot_chord()) {
      Sleep(2000);
      interlude(h, kRule2);
      // The text blows the player back to where the level began.
      m.player = kStart;
      continue;
    }
    // Tested after drawing, so the final count and the lit grid are seen, and before the light
    // test below, which would otherwise fail the winner.
    if (st.ammo == kInfinite) {
      events::cleared();  // decided here; the screen stands a while before the text
      Sleep(2000);
      clear_level(h, m, kClear);
      return;
    }
    if (st.state == Boss::slapped) {
      events::lost();
      Sleep(2000);
      fail_level(h, kSlapped, N_("按任意键返回首页"));
      return;
    }

    pause();
    if (exit()) return;
    move(m, "DASW");
    if (m.here() == 4) {
      m.set(m.player.row, m.player.col, 0);
      st.radius = 3;
      // Skips the rest of the pass, so picking up the light costs no monster move.
      continue;
    }
    if (m.here() == 5) {
      m.set(m.player.row, m.player.col, 0);
      ++st.ammo;
    }
    // Runs before the waking test, so the step that wakes the boss does not yet advance the
    // spikes; the next one brings them to column 0.
    if (st.state != Boss::dormant) ++st.front;
    chase(m, st);
    if (in_wake_band(m.player, st.boss)) {
      st.state = Boss::awake;
      st.radius = 100;
      // Below hard this takes the monster out of play. It still gains two rows a step, but would
      // need over a billion steps to return.
      if (c[1] <= 2) st.monster = {-2147483647, 2147483647};
    }
    if (shoot(m.player, st.boss)) {
      ++st.shots;
      --st.ammo;
      if (st.shots == 1) {
        // Only a shot from exactly kYellow wins. One ordinary bullet picked up afterwards makes it
        // -2147483645, the shot leaves -2147483646, and the slap follows.
        if (st.ammo == kOverflowShot) {
          st.ammo = kInfinite;
          // Filling the grid also removes the yellow bullet; a player still standing on it would
          // otherwise have kInfinite overwritten at the top of the loop.
          std::fill(m.cells.begin(), m.cells.end(), kLight);
          continue;
        }
        st.boss = {1, 1};
        for (Pos w : {Pos{22, 22}, Pos{22, 23}, Pos{22, 24}, Pos{23, 24}}) m.set(w.row, w.col, 1);
        st.state = Boss::slapped;
        m.player = {23, 23};
      }
    }
    if (m.here() == kLight) {
      fail_level(h, kSpiked, N_("按任意键继续游戏"));
      return;
    }
    if (st.monster.is(m.player.row, m.player.col)) {
      // Before the spikes start, a catch sends both back to fixed cells. Later it costs only the
      // message and the delay.
      if (st.front == -1) {
        m.player = {3, 1};
        st.monster = {24, 13};
      }
      SetConsoleTextAttribute(h, 4);
      h << tr("\n你被怪物抓住了\n");
      Sleep(2000);
    }
  }
}

const LevelInfo kLevel7Info = {
    7,
    N_("第七关:千万别手欠2(boss!)"),
    N_("第七关:千万别手欠2(boss挑战中!)"),
    N_("第七关:暂未解锁"),
    {N_("综合难度:????? 坑人指数:?????"), N_("综合难度:????? 坑人指数:?????"),
     N_("综合难度:????? 坑人指数:?????")},
    case7,
    true};

}  // namespace mzq
