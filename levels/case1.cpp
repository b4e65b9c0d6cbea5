// Level 1, 初探矩阵: a door, a key that runs away twice, and a door that has
// to be kicked open on normal and hard.
#include "data/level1.h"
#include "levels/levels.h"
#include "levels/maze.h"
#include "state/state.h"

namespace mzq {
namespace {

const MazeLevel kLevel{1, data::level1, {1, 1}, {1, 8, 1, 8}};
const Tiles kTiles = {
    {1, {NC_("glyph", "墙"), 10}}, {2, {NC_("glyph", "门"), 9}}, {3, {NC_("glyph", "钥"), 14}}};

struct Key {
  bool door_touched = false, fled = false, cornered = false;
  int marker = 0;  // 2 right after the throw-back; -1 once it left the straight way back

  bool looking() const { return !door_touched && !fled && !cornered; }
  bool hidden() const { return door_touched && !fled && !cornered; }
  bool fled_once() const { return door_touched && fled && !cornered; }
  bool fled_twice() const { return door_touched && fled && cornered; }
  bool caught() const { return door_touched && !fled && cornered; }
};

Msgid hint(const Key& st) {
  if (st.looking()) return N_("尝试着使用W,A,S,D控制角色进入大门吧!");
  if (st.hidden()) return N_("你没有钥匙打不开门,钥匙就在地图的某个角落,加油!");
  if (st.fled_once()) return N_("钥匙:我先溜了,再见~~~");
  if (st.fled_twice()) return N_("钥匙:还想抓住我?没门!!!!!");
  return N_("你把钥匙成功制服了,快去开门吧!\n钥匙:嘤嘤嘤,为我花生~");
}

bool kicks() { return c[1] == 2 || c[1] == 3; }

constexpr Msgid kIntro =
    N_("你重重摔落在地上,你环顾四周,发现自己身处在一个黑暗且潮湿的通道中 "
       "你不禁联想到这几天电视播报的人口失踪案件,警方目前没有找到任何线索 "
       "你根本记不清你是怎么来到这里的,不管如何,你打算先从这里出去 "
       "殊不知,你将会在这个亿--点都不坑的矩阵里找到一个惊天的秘密...... ");
constexpr Msgid kPityText =
    N_("你虽然没有带来钥匙,但门看在你很努力的份上,就勉为其难地帮你指引了出口的方向 "
       "你赶紧走出门,却发现自己来到了一个新的迷宫中 "
       "原来这是一个巨大的矩阵,你必须通过好几个迷宫才能逃出生天 恭喜解锁第二关:千万别手欠!");
constexpr Msgid kKickText =
    N_("你生气极了,觉得自己被门戏弄了,你一脚向门踹去 "
       "哐当一声,可怜的门被你踹飞了出去,在天空中划出了一道完美的曲线...... "
       "你赶紧走出去,却发现自己来到了一个新的迷宫中 "
       "原来这是一个巨大的矩阵,你必须通过好几个迷宫才能逃出生天 恭喜解锁第二关:千万别手欠!");
constexpr Msgid kAngryDoorText =
    N_("你没有带来钥匙,门十分生气, 你还想辩解几句,但门根本不听,把你秒杀了 通关失败");
constexpr Msgid kBrotherText =
    N_("你带着制服了的钥匙来到门前,门却生气地把你秒杀了 "
       "原来这把钥匙是门失散多年的哥哥,他以为是你绑架了他 通关失败");
constexpr Msgid kBackHome = N_("按任意键返回首页");

// The clear text goes by the difficulty alone, whichever door let the player out.
void cleared(Handle h, const Maze& m) { clear_level(h, m, c[1] == 1 ? kPityText : kKickText); }

}  // namespace

void case1(Handle h) {
  Maze m = open_maze(h, kLevel, kIntro, N_("按任意键继续游戏\n"));
  Key st;
  for (;;) {
    cls();
    draw_hint(h, hint(st));
    draw(h, m, kTiles);
    pause();
    move(m, "DASW");
    if (exit()) return;

    if (st.looking() && m.at(8, 1)) {  // first touch of the door
      st.door_touched = true;
      if (kicks()) {  // thrown back
        st.marker = 2;
        m.player = {7, 5};
      }
      m.set(1, 8, 3);
    }
    if (st.marker == 2 && (m.player.row == 6 || m.player.col == 6)) st.marker = -1;
    if (st.hidden() && m.at(8, 1) && kicks() && st.marker == 2) {  // the kick
      cleared(h, m);
      return;
    }
    if (st.hidden() && m.at(1, 8)) {  // the key runs away
      st.fled = true;
      m.set(1, 8, 0);
      m.set(6, 1, 3);
    }
    if (st.fled_once() && m.at(6, 1)) {  // and again
      st.cornered = true;
      m.set(6, 1, 0);
      m.set(1, 2, 3);
    }
    if (st.fled_twice() && m.at(1, 2)) {  // caught
      st.fled = false;
      m.set(1, 2, 0);
    }
    if (st.fled_twice() && m.at(8, 1)) {  // the door without the key
      if (c[1] == 1) {
        cleared(h, m);
      } else {
        fail_level(h, kAngryDoorText, kBackHome);
      }
      return;
    }
    if (st.caught() && m.at(8, 1)) {  // the door with the caught key
      fail_level(h, kBrotherText, kBackHome);
      return;
    }
  }
}

const LevelInfo kLevel1Info = {1,
                               N_("第一关:初探矩阵"),
                               N_("第一关:初探矩阵(冒险中)"),
                               {},
                               {N_("综合难度:1.0 坑人指数:0.5"), N_("综合难度:1.0 坑人指数:0.6"),
                                N_("综合难度:1.0 坑人指数:0.6")},
                               case1};

}  // namespace mzq
