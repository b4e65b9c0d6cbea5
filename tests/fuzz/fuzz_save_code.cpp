// Fuzz target: any typed save code either loads into valid state that saves
// back to a five-character code loading to the same state, or stops the game
// with status 1.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/scripted.h"
#include "state/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mzq;
  static ScriptedConsole con(40, 4);  // a small screen: only the decode is fuzzed
  set_current(&con);
  Handle h(&con);
  reset_state();
  std::string code(reinterpret_cast<const char*>(data), size);
  try {
    load_code(code, h);
  } catch (const GameExit& e) {
    if (e.status != 1) std::abort();
    set_current(nullptr);
    return 0;
  }
  auto in_range = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  if (!in_range(coin, 0, 250) || coin % 10 != 0 || !in_range(cs[1], 0, 7) || !in_range(cs[2], 0, 7))
    std::abort();
  for (int f : ac)
    if (f != 0 && f != 1) std::abort();
  for (int f : shop)
    if (f != 0 && f != 1) std::abort();
  std::string saved = out(coin, cs[1], cs[2], ac, shop);
  if (saved.size() != 5) std::abort();
  const int before[] = {coin, cs[1], cs[2], ac[0], ac[1], ac[2], shop[0], shop[1]};
  load_code(saved, h);
  const int after[] = {coin, cs[1], cs[2], ac[0], ac[1], ac[2], shop[0], shop[1]};
  for (int i = 0; i < 8; ++i)
    if (before[i] != after[i]) std::abort();
  set_current(nullptr);
  return 0;
}
