// The notices screen's parts: reading a notice file and turning its GBK
// bytes into what the screen shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mzq {

// Notice files larger than this are read up to it.
constexpr std::size_t kNoticeLimit = 64 * 1024;

// The text of notice1.mzq (page 1) or notice2.mzq (any other number) in
// notice_folder(): its lines, each followed by "\n"; "" when it cannot be read.
std::string notice_in(int page);

// One piece of a page's body: UTF-8 text in the default colour, or the banner.
struct NoticePart {
  bool logo = false;
  std::string text;
  bool operator==(const NoticePart&) const = default;
};

// A page as shown: the heading (bright blue) and the body after it.
struct NoticePage {
  std::string heading;
  std::vector<NoticePart> body;
};

// Applies the heading and the marks to a page's GBK text and decodes it to
// UTF-8. Marks act only on single-byte characters; a glyph that the 17-byte
// heading would cut stays whole in the heading; control bytes other than "\n"
// are dropped; bytes that are not GBK show as U+FFFD.
NoticePage notice_page(std::string_view gbk);

}  // namespace mzq
