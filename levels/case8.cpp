// Level 8 计算小能手: the real-time jetpack ride through the pipe, its stage
// messages, the answer gates with their timed swaps, and the three endings.
#include <array>
#include <cstdint>

#include "data/pipe.h"
#include "levels/levels.h"
#include "mzq/version.h"
#include "state/events.h"
#include "state/state.h"

namespace mzq {
namespace {

constexpr int kTickMs = 50;

struct Stage {
  int above;  // set once the mileage is greater than this
  int color;
  Msgid message;
};
// Stage 7's message depends on the difficulty; see stage_message.
// TRANSLATORS: 上 and 下 name the answer cells: write them as the cells
// "上" and "下" (context glyph) are written.
constexpr Stage kStages[] = {
    {-1, 13, N_("按W上升 碰到墙壁就会G")},
    {49, 14, N_("太棒了,看来你已经熟悉了基本操作!")},
    {69, 9, N_("既然这样,就给你上点小难度吧!")},
    {139, 13, N_("这都能过去!!! 厉害啊!!!")},
    {149, 14, N_("为了防止你玩游戏大脑爆炸,给你来一些计算题吧!")},
    {159, 9, N_("32+57=?  上:89  下:90")},
    {179, 9, N_("58/29=? 上:2  下:2.2")},
    {209, 9, N_("250/2=?  上:125  下:135")},
    {229, 9, N_("32*5+1=?  上:161  下:171")},
    {249, 13, N_("!你居然算出来了所有的题!接下来没有内容了,随便玩玩吧")},
};

Msgid stage_message(int stage) {
  // xgettext:no-c-format
  if (stage == 7 && c[1] == 3) return N_("10%+58/29+0.3=?  上:2.3  下:2.4");
  return kStages[stage - 1].message;
}

// The timed changes of the grid: the column, its rows and the code written.
struct Write {
  int col, from, to, code;
};
struct Phase {
  int above;
  Write writes[2];
};
constexpr Phase kPhases[] = {
    {219, {{228, 1, 6, 8}, {228, 8, 13, 9}}},   // gate 3 swaps
    {234, {{248, 1, 6, 8}, {248, 8, 13, 9}}},   // gate 4 swaps ...
    {239, {{248, 1, 6, 9}, {248, 8, 13, 8}}},   // ... and swaps back
    {271, {{279, 4, 7, 0}, {279, 10, 12, 1}}},  // the wall opening jumps
};

void draw_cell(Handle h, int code) {
  switch (code) {
    case 1:
      SetConsoleTextAttribute(h, 10);
      h << trc("glyph", "墙");
      return;
    case 2:
      SetConsoleTextAttribute(h, 9);
      h << trc("glyph", "门");
      return;
    case 3:
      if (c[1] == 1) {
        SetConsoleTextAttribute(h, 9);
        h << trc("glyph", "门");
        return;
      }
      break;
    case 8:
      SetConsoleTextAttribute(h, 12);
      // TRANSLATORS: the answer cells of the questions below, the lower and
      // the upper; the questions name them by these forms.
      h << trc("glyph", "下");
      return;
    case 9:
      SetConsoleTextAttribute(h, 9);
      h << trc("glyph", "上");
      return;
  }
  h << "  ";
}

// The run's working copy of the pipe.
struct Pipe {
  std::array<int, data::kPipeRows * data::kPipeCols> cells;
  int& at(int row, int col) { return cells[static_cast<std::size_t>(row * data::kPipeCols + col)]; }
};

void draw_window(Handle h, Pipe& g, int row, int col) {
  for (int r = 0; r < data::kPipeRows; ++r) {
    for (int x = col - 2; x <= col + 17; ++x) {
      if (r == row && x == col) {
        colorclear(h);
        h << trc("glyph", "我");
      } else if (r == row && x == col - 1) {
        SetConsoleTextAttribute(h, 9);
        h << trc("glyph", "喷");
      } else {
        draw_cell(h, g.at(r, x));
      }
    }
    h << "\n";
  }
}

// Stage 7 asks "58/29" in easy and normal, so there "上" (2) is right and
// "下" wrong; its hard question's answer is "下".
bool wrong_answer(int code, int stage) {
  if (stage == 7) return code == (c[1] == 3 ? 9 : 8);
  return code == 8 && (stage == 6 || stage == 8 || stage == 9);
}

enum Outcome { kCrash = 0, kSuccess = 1, kWrong = 2 };

void intro(Handle h) {
  cls();
  print(N_("你来到了一个管道中,你试图向四周探索,却发现自己根本无法移动 "
           "地上有一个喷气背包,你试图背上它,结果真的起飞了 你决定继续向前探索... "
           "注意:由于喷气背包的加速度太大,起飞后你只要碰到墙就会被撞飞,按W上升"),
        h);
}

// The jetpack in the pipe, as the ride has changed the pipe so far.
struct Ride {
  Pipe g{data::pipe_text.cells};
  int row = 6, col = 2, stage = 1;
};

// The lines above the pipe (the stage as it was), then the stage and the
// pipe's phase as the mileage has them now.
void frame_header(Handle h, Ride& ride) {
  cls();
  SetConsoleTextAttribute(h, kStages[ride.stage - 1].color);
  h << tr(stage_message(ride.stage)) << "\n";
  SetConsoleTextAttribute(h, 9);
  const int mileage = ride.col - 2;
  h << tr("累计里程:") << mileage << "\n";

  for (int s = 1; s <= 10; ++s) {
    if (mileage > kStages[s - 1].above) ride.stage = s;
  }
  int phase = 0;
  for (int p = 1; p <= 4; ++p) {
    if (mileage > kPhases[p - 1].above) phase = p;
  }
  if (phase > 0) {
    for (const Write& w : kPhases[phase - 1].writes) {
      for (int r = w.from; r <= w.to; ++r) ride.g.at(r, w.col) = w.code;
    }
  }
}

// How the cell the jetpack is in ends the ride; -1 when the ride goes on.
int collision(Ride& ride) {
  // Rows 0 and 14 are wall along the whole pipe, so a rise through row 0
  // leaves the pipe through its wall: a crash like landing on it.
  if (ride.row < 0 || ride.row >= data::kPipeRows) return kCrash;
  const int here = ride.g.at(ride.row, ride.col);
  if (here == 1) return kCrash;
  if (here == 2 || (here == 3 && c[1] == 1)) return kSuccess;
  if (wrong_answer(here, ride.stage)) return kWrong;
  return -1;
}

// The ride, a tick at a time, to its outcome; -1 when the player left it.
int ride(Handle h) {
  const int lift = -2, gravity = 1, max_fall = 1;
  Ride jet;
  if (test_2_8 == 1) jet.col = 150;
  if (test_2_8 == 2) jet.col = 215;
  if (test_2_8 == 3) jet.col = 250;

  Console& con = *h.get();
  const bool late_frames = con.tick_order() == TickOrder::frame_a_tick_late;
  bool started = false;
  std::int64_t deadline = 0;
  // The sleep comes before the sample, so the next frame shows W as it was
  // a moment ago. It runs against the clock: drawing does not stretch a
  // tick, and the samples stay 50 ms apart from the first key on.
  auto sleep_out_the_tick = [&] {
    deadline += kTickMs;
    const std::int64_t left = deadline - con.now_ms();
    if (left > 0) {
      Sleep(left);
    } else {
      deadline = con.now_ms();  // fell behind: start afresh rather than rush
    }
  };
  for (;;) {
    frame_header(h, jet);
    if (jet.col > 299) return kSuccess;
    draw_window(h, jet.g, jet.row, jet.col);

    con.flush();  // each frame goes out whole, right after the sample it shows

    bool first_sample = false;
    if (!started) {
      pause();  // the ride begins with this key, sampled at once
      started = true;
      deadline = con.now_ms();
      first_sample = true;
      events::ride();
    }

    if (int outcome = collision(jet); outcome >= 0) return outcome;

    if (!first_sample && !late_frames) sleep_out_the_tick();

    poll();
    if (exit()) return -1;

    int step = gravity;
    if (down('W')) {
      step = lift;
    } else if (step > max_fall) {
      step = max_fall;
    }
    jet.row += step;
    jet.col += 1;
    if (late_frames) sleep_out_the_tick();
  }
}

void ending(Handle h, int outcome) {
  cls();
  if (outcome == kCrash) {
    print(N_("你一头撞在了墙壁上,喷气背包轰隆一声爆炸 "
             "你被强大的冲击波炸上了天,甚至把游戏地图都撞出了一个大洞... 过关失败"),
          h);
    h << "\n" << tr("按任意键返回首页") << "\n";
    pause();
  } else if (outcome == kSuccess) {
    print(N_("你终于看到了管道的尽头 你放下了喷气背包,向着管道尽头的一扇门走去 "
             "你瞬间被一股强大的吸力吸了进去..."),
          h);
    SetConsoleTextAttribute(h, 14);
    h << "\n" << fmt(tr("恭喜通关%s的全部内容!\n更多内容敬请期待!"), kVersion) << "\n";
    colorclear(h);
    get_coin(h, 15);
    pause();
  } else {
    print(N_("你对自己的计算能力很有信心 你自信地选择了自己认为正确的计算结果,却惨遭失败 "
             "评价:建议买一本口算大通关进行练习 过关失败"),
          h);
    h << "\n" << tr("按任意键返回首页") << "\n";
    pause();
  }
}

}  // namespace

void case8(Handle h) {
  intro(h);
  const int outcome = ride(h);
  if (outcome == kSuccess) {
    events::cleared();
  } else if (outcome >= 0) {
    events::lost();
  }
  if (outcome >= 0) ending(h, outcome);
}

const LevelInfo kLevel8Info = {8,
                               N_("第八关:计算小能手"),
                               N_("第八关:计算小能手(冒险中)"),
                               {},
                               {N_("综合难度:1.3 坑人指数:1.4"), N_("综合难度:1.5 坑人指数:1.4"),
                                N_("综合难度:1.5 坑人指数:1.4")},
                               case8};

}  // namespace mzq
