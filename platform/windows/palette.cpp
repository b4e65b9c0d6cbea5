#include "platform/windows/palette.h"

namespace mzq {

namespace {

// Windows Terminal's and the Windows 10 console's default ("Campbell"), in
// the console's order: black, blue, green, cyan, red, magenta, yellow, grey,
// then the bright ones.
constexpr COLORREF kReadable[16] = {
    RGB(12, 12, 12),    RGB(0, 55, 218),   RGB(19, 161, 14),   RGB(58, 150, 221),
    RGB(197, 15, 31),   RGB(136, 23, 152), RGB(193, 156, 0),   RGB(204, 204, 204),
    RGB(118, 118, 118), RGB(59, 120, 255), RGB(22, 198, 12),   RGB(97, 214, 214),
    RGB(231, 72, 86),   RGB(180, 0, 158),  RGB(249, 241, 165), RGB(242, 242, 242),
};

}  // namespace

ColourMap use_readable_colours(HANDLE buffer) {
  ColourMap map = kSameColours;
  CONSOLE_SCREEN_BUFFER_INFOEX info{};
  info.cbSize = sizeof info;
  if (!::GetConsoleScreenBufferInfoEx(buffer, &info)) return map;
  const SMALL_RECT window = info.srWindow;
  for (int i = 0; i < 16; ++i) info.ColorTable[i] = kReadable[i];
  if (::SetConsoleScreenBufferInfoEx(buffer, &info)) {
    // Windows takes the window it is given as one row and column smaller
    // than it gives it: put back the window as it was.
    ::SetConsoleWindowInfo(buffer, TRUE, &window);
  }
  CONSOLE_SCREEN_BUFFER_INFOEX back{};
  back.cbSize = sizeof back;
  if (::GetConsoleScreenBufferInfoEx(buffer, &back) && back.ColorTable[9] != kReadable[9]) {
    map[1] = 3;
    map[9] = 11;
  }
  return map;
}

}  // namespace mzq
