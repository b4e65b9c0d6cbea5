// console/ linked by itself, every object of it: a call into platform/ or a
// layer above would leave a symbol undefined here. It also runs a frame.
#include "console/render.h"
#include "console/screen.h"

int main() {
  mzq::Screen screen(20, 2);
  screen.write("咕噜", 7);
  mzq::Renderer renderer(20, 2);
  return renderer.frame(screen, false).empty() ? 1 : 0;
}
