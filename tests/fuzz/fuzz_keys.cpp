// Fuzz target for the key decoder: bytes fed one at a time, as the terminal
// reads them, with timeouts where the input says so; and the same bytes after
// a terminal string, which must change nothing.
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

// A whole DCS, OSC, APC, PM or SOS string whose body is made of the input's
// printable bytes: the decoder must swallow it and be back in ground state.
std::vector<std::uint8_t> control_string(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t intro[] = {'P', ']', '_', '^', 'X'};
  std::vector<std::uint8_t> s = {0x1b, size > 0 ? intro[data[0] % 5] : std::uint8_t{']'}};
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] >= 0x20) s.push_back(data[i]);
  }
  if (size > 1 && data[1] % 2 == 0) {
    s.push_back(0x07);
  } else {
    s.push_back(0x1b);
    s.push_back('\\');
  }
  return s;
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

  // Strings the terminal sends are invisible: none gives an event, none is
  // kept, and the bytes after one decode as if it had not been there.
  mzq::KeyDecoder s;
  std::vector<mzq::KeyEvent> out_s;
  for (std::uint8_t b : control_string(data, size)) {
    s.feed(b, out_s);
    check(s.buffered() == 0);
  }
  check(out_s.empty());
  check(s.idle());
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xfe) {
      s.timeout(out_s);
    } else {
      s.feed(data[i], out_s);
    }
  }
  s.timeout(out_s);
  check(out_s == out);
  return 0;
}
