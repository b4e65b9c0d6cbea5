// Level 4, 两面夹击: the walls above and below close in one row a step. Easy
// stops them with the TV's sum, normal summons 嘟哥 and kills him, hard
// walks through the spike wall in the TV's column.
#include "data/level4.h"
#include "levels/levels.h"
#include "levels/maze.h"
#include "state/events.h"
#include "state/state.h"

namespace mzq {
namespace {

// No row bounds: only the spikes stop the player going up or down.
const MazeLevel kLevel{4, data::level4, {7, 9}, {-kNoBound, kNoBound, 1, 13}};
const Tiles kTiles = {{1, {NC_("glyph", "墙"), 13}},
                      {2, {NC_("glyph", "门"), 9}},
                      {3, {NC_("glyph:tv", "电"), 10, "glyph:tv"}},
                      {9, {NC_("glyph", "嘟"), 2}}};

struct Squeeze {
  int top = 0, bottom = 14;  // the spike band: rows <= top and rows >= bottom
  int digits = 0;            // the keys 1, 1, 3 counted on easy
  int figure = 0;            // 1 summoned, 2 met
  bool tv_found = false, tv_on = false, killed = false;

  bool in_band(int row) const { return row <= top || row >= bottom; }
};

constexpr Msgid kIntroEasy = N_(
    "你发现自己居然回到了自己的房间里 你还没高兴0.145秒钟,你两边的墙壁就突然向你压了过来 "
    "作为数学天才的你一下子就计算出你还有走6步的时间逃离这里 请动动你聪明的脑袋,尽快离开这里吧!");
constexpr Msgid kIntroOther = N_(
    "你发现自己居然回到了自己的房间里 你还没高兴0.145秒钟,你两边的墙壁就突然向你压了过来 "
    "作为数学天才的你一下子就计算出你还有走5步的时间逃离这里 请动动你聪明的脑袋,尽快离开这里吧!");
constexpr Msgid kDoorClear = N_("你赶紧抓住机会向大门跑去,你进入了一片黑暗中......");
constexpr Msgid kKillClear =
    N_("你开始和发表离谱言论的嘟哥争论,但他坚持不听 你气愤地输入了/kill指令 "
       "趁着嘟哥倒下,尖刺都在为他悲伤,你趁机溜了出去, 进入了一片黑暗中......");
constexpr Msgid kSpikeClear =
    N_("你发现了一面可以穿过去的刺墙,你用尽全身力气向它撞去 你进入了一片黑暗中......");

void draw_hint_line(Handle h, const Squeeze& st, int row) {
  auto say = [&](const char* text) {
    SetConsoleTextAttribute(h, 10);
    h << text << "\n";
  };
  if (st.figure == 1) {
    say(tr("听了嘟哥的离谱发言,你十分生气,1+1=2才对!你掏出手机打算投诉"));
  } else if (st.figure == 2) {
    say(tr("你掏出手机,却发现电视里的嘟哥凭空出现了!"));
  } else if (st.digits >= 3 && row != st.top && row != st.bottom) {
    say(tr("慢慢靠近的墙壁似乎停下了......"));
  } else if (!st.tv_found) {
    h << "\n";  // an empty line in whatever colour is in force
  } else if (st.tv_on) {
    say(tr("电视里正在播放一段知名哲学家嘟哥的名言:一加一等于三\n(提示:得数是一条关键线索)"));
    if (ac[0] == 0) h << tr("恭喜解锁成就:[数学天才!]\n");
    ac[0] = 1;
  } else {
    say(tr("你发现了一台电视,按E键和电视交互"));
  }
}

// The text goes by the difficulty (and the kill), not by the way out taken.
void cleared(Handle h, const Maze& m, const Squeeze& st) {
  Msgid text = kSpikeClear;
  if (c[1] == 1 && !st.killed) {
    text = kDoorClear;
  } else if (c[1] == 2) {
    text = kKillClear;
  }
  clear_level(h, m, text, N_("按任意键返回首页"));
}

// Written in one piece: the spikes give no time for typing.
void failed(Handle h) {
  events::lost();
  cls();
  SetConsoleTextAttribute(h, 14);
  h << tr("你被尖刺扎成了刺猬,通关失败\n按任意键返回首页\n");
  SetConsoleTextAttribute(h, 7);
  pause();
}

}  // namespace

void case4(Handle h) {
  Maze m = open_maze(h, kLevel, c[1] == 1 ? kIntroEasy : kIntroOther, N_("\n按任意键继续游戏\n"));
  m.blocks = [](char, int) { return false; };  // walls are only drawn here
  Squeeze st;
  if (c[1] == 2) {
    st.top = 1;
    st.bottom = 13;
  }
  for (;;) {
    cls();
    draw_hint_line(h, st, m.player.row);
    draw_cells(h, m, kTiles, [&](int row, int) -> std::optional<Tile> {
      if (st.in_band(row)) return Tile{NC_("glyph", "刺"), 8};
      return std::nullopt;
    });
    if (st.in_band(m.player.row)) {
      if (c[1] == 3 && m.player.col == 11) {
        cleared(h, m, st);
      } else {
        failed(h);
      }
      return;
    }
    pause();
    move(m, "ADWS");
    if (exit()) return;

    if (down('1') && st.digits <= 1 && c[1] == 1) ++st.digits;
    if (down('3') && st.digits == 2 && c[1] == 1) ++st.digits;
    if (down('2') && st.tv_on && c[1] == 2) {  // 1 + 1 = 2: 嘟哥 comes out of the TV
      st.figure = 1;
      m.set(7, 10, 9);
    }
    if (m.here() == 9) st.figure = 2;
    if (down('K') && m.here() == 9) {
      st.killed = true;
      cleared(h, m, st);
      return;
    }
    if (m.here() == 3) st.tv_found = true;
    if (down('E') && st.tv_found) st.tv_on = true;
    if (m.here() == 2) {
      cleared(h, m, st);
      return;
    }
    if (st.digits <= 2) {  // the walls close in
      ++st.top;
      --st.bottom;
    }
  }
}

const LevelInfo kLevel4Info = {4,
                               N_("第四关:两面夹击"),
                               N_("第四关:两面夹击(冒险中)"),
                               N_("第四关:暂未解锁"),
                               {N_("综合难度:1.0 坑人指数:0.9"), N_("综合难度:1.1 坑人指数:1.0"),
                                N_("综合难度:1.2 坑人指数:1.0")},
                               case4};

}  // namespace mzq
