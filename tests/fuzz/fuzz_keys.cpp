// Fuzz target for the key decoder: bytes fed one at a time, as the terminal
// reads them, with timeouts where the input says so.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "console/keys.h"
#include "console/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_events(const std::vector<mzq::KeyEvent>& events) {
  for (const mzq::KeyEvent& e : events) {
    check(e.vk >= 0 && e.vk <= 0xff);
    check(e.text.size() <= 4 * mzq::KeyDecoder::kMaxSequence);
    // Text is whole UTF-8 glyphs, never a control byte.
    for (std::size_t i = 0; i < e.text.size();) {
      std::size_t len = mzq::utf8_length(e.text, i);
      check(len > 1 || static_cast<unsigned char>(e.text[i]) >= 0x20);
      check(len > 1 || static_cast<unsigned char>(e.text[i]) < 0x80);
      i += len;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mzq::KeyDecoder d, again;
  std::vector<mzq::KeyEvent> out, out_again;
  for (std::size_t i = 0; i < size; ++i) {
    // A byte 0xfe stands for a pause long enough for the timeout.
    if (data[i] == 0xfe) {
      d.timeout(out);
      again.timeout(out_again);
      check(d.idle());
      continue;
    }
    d.feed(data[i], out);
    again.feed(data[i], out_again);
    check(d.buffered() <= mzq::KeyDecoder::kMaxSequence);
  }
  d.timeout(out);
  again.timeout(out_again);
  check(d.idle());
  check(d.buffered() == 0);
  check(out == out_again);  // no hidden state: the same bytes give the same events
  check_events(out);
  return 0;
}
