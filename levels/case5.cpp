// Level 5, 天黑请闭眼: a dark maze, a flashlight, a key, and a monster that
// chases the player two cells a jump, smashing whatever it passes. With the
// energy gun the monster can be blasted instead, which pays but is no clear.
#include "data/level5.h"
#include "levels/levels.h"
#include "levels/maze.h"
#include "state/events.h"
#include "state/state.h"

namespace mzq {

namespace {

const MazeLevel kLevel{5, data::level5, {1, 1}, {1, 9, 1, 29}};

const Tiles kTiles = {
    {1, {NC_("glyph", "墙"), 10}}, {2, {NC_("glyph", "门"), 9}}, {3, {NC_("glyph", "电"), 12}},
    {4, {NC_("glyph", "钥"), 6}},  {5, {NC_("glyph", "怪"), 7}}, {6, {NC_("glyph", "墙"), 10}},
    {7, {NC_("glyph", "光"), 11}},
};

constexpr Msgid kIntro = N_(
    "你来到了一个黑暗的空间,你根本看不清前面有什么东西, 回去的路也被阻断了,你只能在黑暗中继续探索 "
    "你只能看到以自己为中心一定范围内的路况 你只能尽可能快地离开了...");
constexpr Msgid kBlast =
    N_("你用能量弹枪发射的能量光束炸毁了整个矩阵,怪物也随之被打飞 "
       "恭喜该名二周目玩家获得成就:['钞'能力的力量!] 已对玩家发送金币奖励");
constexpr Msgid kCaught = N_("你被怪物抓住了 过关失败");
constexpr Msgid kClear =
    N_("在你的不懈努力下,终于找到了这个矩阵的出口 你赶紧推开大门,耀眼的阳光瞬间穿透了整个矩阵 "
       "你赶紧大步迈了出去...");

enum class Monster { dormant, chasing, caught };
enum class Shot { none, fired, blast };

struct Dark {
  // The monster's column may reach 30, which the row-major grid reads as the
  // first cell of the next row; Maze::set drops what falls outside the array.
  Pos monster{8, 10};
  int radius = 1;
  bool flashlight = false, key = false;
  Monster state = Monster::dormant;
  Shot shot = Shot::none;
};

void header(Handle h, Dark& st) {
  if (st.state == Monster::chasing) {
    st.radius = 5;
    SetConsoleTextAttribute(h, 13);
    h << tr("你发现了一只怪物,怪物也发现了你...\n");
  } else if (st.flashlight && !st.key) {
    st.radius = 3;
    SetConsoleTextAttribute(h, 13);
    h << tr("你拾取了道具:手电筒x1,你可以看到更大范围内的物品了...\n");
  } else if (st.key) {
    SetConsoleTextAttribute(h, 6);
    h << tr("你拾取了道具:钥匙x1\n快去寻找通关的大门吧!\n");
  }
  if (shop[0] == 1) {
    SetConsoleTextAttribute(h, 11);
    h << tr("看来你也不是第一次玩了,既然你已经买下了枪械,就快去和怪物决一死战吧!\n");
  }
}

// Rows before columns, two cells a jump; the cell jumped across is cleared.
void chase(Maze& m, Dark& st) {
  Pos& mo = st.monster;
  const Pos& p = m.player;
  m.set(mo.row, mo.col, 0);
  if (p.row < mo.row) {
    m.set(mo.row - 1, mo.col, 0);
    mo.row -= 2;
  } else if (p.row > mo.row) {
    m.set(mo.row + 1, mo.col, 0);
    mo.row += 2;
  } else if (p.col < mo.col) {
    m.set(mo.row, mo.col - 1, 0);
    mo.col -= 2;
  } else {
    m.set(mo.row, mo.col + 1, 0);
    mo.col += 2;
  }
  m.set(mo.row, mo.col, 5);
  if (m.here() == 5) st.state = Monster::caught;
}

void blast_ending(Handle h) {
  cls();
  SetConsoleTextAttribute(h, 11);
  for (int r = 0; r < 10; ++r) {
    for (int col = 0; col < 30; ++col) h << trc("glyph", "炸");
    h << "\n";
  }
  Sleep(1000);
  cls();
  print(kBlast, h);
  get_coin(h, 10);  // on every blast, not only the first
  ac[2] = 1;
  pause();
}

}  // namespace

void case5(Handle h) {
  Maze m = open_maze(h, kLevel, kIntro, N_("\n按任意键继续游戏\n"));
  cls();
  if (c[1] == 3) {
    m.set(8, 1, 0);
    m.set(5, 10, 4);
  }
  Dark st;
  for (;;) {
    cls();
    header(h, st);
    const View v = view(m, st.radius);
    if (st.shot == Shot::fired) {
      st.shot = Shot::blast;
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
          if (dr != 0 || dc != 0) m.set(st.monster.row + dr, st.monster.col + dc, 7);
        }
      }
    }
    draw_cells(h, m, kTiles, [&](int r, int col) -> std::optional<Tile> {
      if (m.at(r, col) || v.contains(r, col)) return std::nullopt;
      return Tile{"??", 8};
    });
    pause();
    move(m, "DASW");
    if (st.shot == Shot::blast) {
      events::cleared();  // the monster gone with the maze: an ending with its reward
      Sleep(1000);
      blast_ending(h);
      return;
    }
    if (shop[0] == 1 && shoot(m.player, {st.monster.row, st.monster.col})) st.shot = Shot::fired;
    if (exit()) return;
    if (m.here() == 3) {
      m.set(m.player.row, m.player.col, 0);
      st.flashlight = true;
      m.set(1, 10, 4);
    }
    if (m.here() == 4) {
      m.set(m.player.row, m.player.col, 0);
      st.key = true;
      if (c[1] != 3) m.set(2, 28, 0);
    }
    if (c[1] == 2 && m.at(8, 3)) m.set(8, 2, 1);
    if (st.state == Monster::chasing && st.shot == Shot::none) chase(m, st);
    if (st.state == Monster::dormant && m.player.row >= 5 && m.player.col == 10) {
      st.state = Monster::chasing;
    }
    if (st.state == Monster::caught) {
      fail_level(h, kCaught, N_("按下任意键返回首页"));
      return;
    }
    if (m.here() == 2) {
      clear_level(h, m, kClear);
      return;
    }
  }
}

const LevelInfo kLevel5Info = {5,
                               N_("第五关:天黑请闭眼"),
                               N_("第五关:天黑请闭眼(冒险中)"),
                               N_("第五关:暂未解锁"),
                               {N_("综合难度:1.1 坑人指数:0.9"), N_("综合难度:1.1 坑人指数:0.9"),
                                N_("综合难度:1.2 坑人指数:1.0")},
                               case5};

}  // namespace mzq
