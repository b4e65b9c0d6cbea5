// The control console (控制台): difficulty and the save code again on page 1,
// story display and level-name display on page 2.
#include "hub/screens.h"
#include "state/state.h"

namespace mzq {
namespace {

// The marker follows c[1], so a choice shows up when ctrl next redraws the page; a value outside 1
// to 3 marks no line.
void draw_page1(Handle h) {
  lines(h, {{8, N_("控制台(第1页)\n")},
            {10, N_("1.简单模式"), c[1] == 1 ? tr("(已选择)") : ""},
            {14, N_("\n2.普通模式"), c[1] == 2 ? tr("(已选择)") : ""},
            {12, N_("\n3.困难模式"), c[1] == 3 ? tr("(已选择)") : ""},
            {5, N_("\n4.噩梦模式(未开发)\n")},
            {8, N_("按下对应数字调整难度\n\n")},
            {13, N_("温馨提示:如果想重新输入存档码,请按下字符T\n\n")},
            {9, N_("D->下一页\n单击B返回首页\n")}});
}

// Both settings treat 0 as the first state and any other value as the second: c[2] at 0 shows the
// story, c[3] at 0 shows only the levels passed.
void draw_page2(Handle h) {
  lines(h,
        {{8, N_("控制台(第2页)\n")},
         {10, N_("游戏剧情设置:剧情显示调节(0/1)\n")},
         {12, c[2] == 0 ? N_("目前状态:显示剧情") : N_("目前状态:不显示剧情"), "\n"},
         {10, N_("游戏设置:关卡名显示调节(y/n)\n")},
         {12, c[3] == 0 ? N_("目前状态:只显示已通过的关卡") : N_("目前状态:显示所有关卡"), "\n\n"},
         {9, N_("A<-上一页\n单击B返回首页\n")}});
}

}  // namespace

// Each pass draws the page, waits in pause(), then asks down() which key it was. The first match
// wins, and a changed setting is stored at once, with no confirming step.
void ctrl(Handle h, HWND window) {
  int page = 1;
  for (;;) {
    cls();
    if (page == 1) {
      draw_page1(h);
      colorclear(h);
      pause();
      if (down('1')) {
        c[1] = 1;
      } else if (down('2')) {
        c[1] = 2;
      } else if (down('3')) {
        c[1] = 3;
      } else if (down('D')) {
        page = 2;
      } else if (down('B')) {
        return;
      } else if (down('T')) {
        read(h);  // the login again; then straight back to the hub
        return;
      } else {
        qd(window);
      }
    } else {
      draw_page2(h);
      colorclear(h);
      pause();
      // The digit 1 sets the story display here but the difficulty on page 1, so the page must be
      // known before keys are tested. A key with no branch on this page just redraws it.
      if (down('0')) {
        c[2] = 0;
      } else if (down('1')) {
        c[2] = 1;
      } else if (down('Y')) {
        c[3] = 1;
      } else if (down('N')) {
        c[3] = 0;
      } else if (down('A')) {
        page = 1;
      } else if (down('B')) {
        return;
      }
    }
  }
}

}  // namespace mzq
