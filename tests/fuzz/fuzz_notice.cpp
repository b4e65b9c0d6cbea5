// Fuzz target for the notice renderer: any bytes give a page that is valid
// UTF-8 and carries no control byte but the line end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hub/notice.h"

namespace {

void check(std::string_view s, std::size_t limit) {
  if (s.size() > limit) std::abort();
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b < 0x20 && b != '\n') || b == 0x7f) std::abort();
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xe  ? 3
                      : (b >> 3) == 0x1e ? 4
                                         : 0;
    if (len == 0 || i + len > s.size()) std::abort();
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) std::abort();
    }
    i += len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  mzq::NoticePage page = mzq::notice_page(in);
  // Every input byte gives at most 54 output bytes (the longest blank run).
  check(page.heading, 3 * 18);
  std::size_t total = 0;
  for (const mzq::NoticePart& part : page.body) {
    if (part.logo && !part.text.empty()) std::abort();
    check(part.text, 54 * size);
    total += part.text.size();
  }
  if (total > 54 * size) std::abort();
  return 0;
}
