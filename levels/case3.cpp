// Level 3, 我的密码!: a riddle. The drawn door is false; the way out is a
// stone (easy) or a monster that asks for a door code whose digits lie
// scattered over the kLevel.
#include <cstdlib>
#include <string>

#include "data/level3.h"
#include "levels/levels.h"
#include "levels/maze.h"
#include "state/state.h"

namespace mzq {
namespace {

// Play starts at row 1, column 1, with rows and columns both bounded to 1 to 10. The D-press
// counter in case3 repeats the right edge as column 9, so the two must change together.
const MazeLevel kLevel{3, data::level3, {1, 1}, {1, 10, 1, 10}};

// Codes 3 and 4 share a glyph and differ only in colour, 12 against 4, so the shade alone gives
// the poisoned sweet away. Code 6 leads to door_code on every difficulty; only its look changes.
Tiles tiles_for(int difficulty) {
  return {{1, {NC_("glyph", "墙"), 10}},
          {2, {NC_("glyph", "门"), 1}},
          {3, {NC_("glyph", "糖"), 12}},
          {4, {NC_("glyph", "糖"), 4}},
          {5, {NC_("glyph", "花"), 14}},
          {6, {difficulty == 1 ? NC_("glyph", "石") : NC_("glyph", "怪"), 9}}};
}

struct Riddle {
  // Once set it stays set, so the flower hint remains after the player walks on.
  bool flowers_seen = false;
  int wall_counter = -1;  // -1 while disarmed
  int flowers = 0;        // F
  int wall_count = 0;     // T
};

void draw_riddle_hint(Handle h, const Riddle& st) {
  if (!st.flowers_seen) {
    draw_hint(h, N_("你在起点处发现一张纸条:你只有1次机会输入密码"));
  } else if (c[1] != 3) {
    draw_hint(h, N_("你在地上发现了三朵小花,十分漂亮"));
  } else {
    draw_filled_hint(
        h, fmt(tr("你在地上发现了%d朵小花,十分漂亮,小花旁边放着一张纸条:一人站杆顶"), st.flowers));
  }
}

// Hard wants a 1, then wall_count, then flowers: with 7 and 3, 173 passes because 173 / 10 % 10 is
// 7 and 173 % 10 is 3. The range test pins the leading 1; without it 73 or 273 would pass too. The
// other difficulties take the digits 1, 3 and 7 in any order.
bool accepted(int code, const Riddle& st) {
  if (c[1] == 3) {
    return code >= 100 && code <= 199 && code / 10 % 10 == st.wall_count && code % 10 == st.flowers;
  }
  switch (code) {
    case 137:
    case 173:
    case 317:
    case 371:
    case 713:
    case 731:
      return true;
    default:
      return false;
  }
}

constexpr Msgid kIntro =
    N_("密码游戏,都玩过吧? 特别是那种靠推理获取信息的游戏? 你钻过那个洞后,眼前豁然开朗,"
       "眼前有一扇巨大的密码门 上面显示:请输入3位密码 继续探索这里,试着找找关于密码的线索吧!");
constexpr Msgid kSweetStory =
    N_("你发现了一颗糖果,你觉得应该挺好吃的, 你把糖果放进嘴里,甜滋滋的,你高兴极了, "
       "唱着《七里香》继续前进");
constexpr Msgid kPoisonFail =
    N_("你发现了一颗糖果,你高兴极了, 觉得多吃这些糖果能让你变成超人 "
       "你一口吞下了糖果,不久就腹痛难忍,口吐白沫 你在闭上眼睛的最后一刻喊道:nm的这糖果有毒!!!");
constexpr Msgid kDoorFail =
    N_("你来到门前,发现这个门的颜色有点不对! 你刚想离开,门自动打开了,里面漆黑一片 "
       "出于好奇,你往里面看去, 你在门内发现了一具s体 你刚想跑,一股巨大的吸力把你吸了进去");
constexpr Msgid kStoneStory =
    N_("你来到突然出现的石头前,原来它才是真正的大门! 你用手触碰上面的符文,一个显示屏凭空出现 "
       "请输入密码");
constexpr Msgid kMonsterStory =
    N_("你来到突然出现的怪物前,怪物一口把你吞了,你来到了一个密室里! "
       "密室里有一块石头,你用手触碰上面的符文, 一个显示屏凭空出现:请输入密码!");
constexpr Msgid kCodeClear =
    N_("你输完密码,石头上突然出现一条裂痕,你掉了下去 再次睁开眼时,你发现自己身处一个温馨的房间 "
       "难道......你已经回到家了吗?");
constexpr Msgid kCodeFail =
    N_("你输完密码,却只听见一阵刺耳的警报声: 密码错误!密码错误! "
       "地上突然裂开一个口子,你尖叫着掉了下去");
constexpr Msgid kBackHome = N_("过关失败,按任意键返回主页");

// One entry per attempt; anything that is not a whole number is wrong.
void door_code(Handle h, const Maze& m, const Riddle& st) {
  cls();
  print(c[1] == 1 ? kStoneStory : kMonsterStory, h);
  CONSOLE_CURSOR_INFO cursor{1, true};
  SetConsoleCursorInfo(h, &cursor);
  std::optional<int> code = h.get()->read_int();
  cinclear();
  cursor.bVisible = false;
  SetConsoleCursorInfo(h, &cursor);
  // The first test asks whether a number was read, not whether it is nonzero: a typed 0 goes on to
  // accepted and is refused there.
  if (code && accepted(*code, st)) {
    clear_level(h, m, kCodeClear, N_("按任意键返回首页"));
  } else {
    fail_level(h, kCodeFail, kBackHome);
  }
}

}  // namespace

void case3(Handle h) {
  Maze m = open_maze(h, kLevel, kIntro, {});
  if (c[1] > 1) {
    m.set(3, 1, 4);  // the sweet is poisoned
    m.set(2, 3, 1);
  }
  const Tiles tiles = tiles_for(c[1]);
  Riddle st;
  // Both counts lie in 1 to 9, so each fills exactly one digit of the code. Below hard, wall_count
  // is then fixed at 7 to agree with the list in accepted.
  st.flowers = std::rand() % 9 + 1;
  st.wall_count = std::rand() % 9 + 1;
  if (c[1] != 3) st.wall_count = 7;
  for (;;) {
    cls();
    draw_riddle_hint(h, st);
    draw(h, m, tiles);
    pause();
    // Every press of D that could move counts, whether or not it does.
    if (down('D') && m.player.col <= 9) {
      // The gap at (1, 4) is opened before the step, so with wall_count 7 the seventh counted
      // press can already carry the player through from (1, 3).
      if (st.wall_counter != -1 && ++st.wall_counter == st.wall_count) {
        m.set(1, 4, 0);
        m.set(10, 1, 6);
        st.wall_counter = -1;
      }
      step(m, 'D');
    }
    if (down('A')) step(m, 'A');
    if (down('S')) step(m, 'S');
    if (down('W')) step(m, 'W');
    if (exit()) return;

    const int code = m.here();
    if (code == 3) {  // the sweet: the stone appears
      interlude(h, kSweetStory);
      // Emptying the cell keeps the story from playing again on the next pass if the player has
      // not moved.
      m.set(3, 1, 0);
      m.set(8, 4, 4);
      m.set(10, 1, 6);
    } else if (code == 4) {
      fail_level(h, kPoisonFail, kBackHome);
      return;
    } else {
      // Arming comes after the D handling, so the press that brings the player to (1, 3) is not
      // counted. The -1 test keeps a player who waits there from restarting a running count.
      if (m.at(1, 3) && st.wall_counter == -1 && c[1] != 1) st.wall_counter = 0;
      if (code == 5) {
        st.flowers_seen = true;
      } else if (code == 2) {
        fail_level(h, kDoorFail, kBackHome);
        return;
      } else if (code == 6) {
        door_code(h, m, st);
        return;
      }
    }
  }
}

const LevelInfo kLevel3Info = {3,
                               N_("第三关:我的密码!"),
                               N_("第三关:我的密码!(冒险中)"),
                               N_("第三关:暂未解锁"),
                               {N_("综合难度:1.0 坑人指数:0.9"), N_("综合难度:1.0 坑人指数:1.0"),
                                N_("综合难度:1.1 坑人指数:1.0")},
                               case3};

}  // namespace mzq
