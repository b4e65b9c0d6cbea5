// The notices screen: two pages of announcements read from GBK text files.
#include "hub/notice.h"

#include "hub/paths.h"
#include "hub/screens.h"
#include "platform/platform.h"

namespace mzq {
namespace {

constexpr std::size_t kHeadingBytes = 17;
constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

bool gbk_lead(unsigned char b) { return b >= 0x81 && b <= 0xfe; }
bool gbk_trail(unsigned char b) { return b >= 0x40 && b <= 0xfe && b != 0x7f; }

// Bytes of the character starting at text[i]: 2 for a lead byte with a
// valid trail byte after it, else 1.
std::size_t char_length(std::string_view text, std::size_t i) {
  if (gbk_lead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() &&
      gbk_trail(static_cast<unsigned char>(text[i + 1]))) {
    return 2;
  }
  return 1;
}

class Decoder {
 public:
  // Appends one character (as split by char_length) to `out`.
  void append(std::string_view ch, std::string& out) const {
    auto b = static_cast<unsigned char>(ch[0]);
    if (ch.size() == 1) {
      if (b == '\n' || (b >= 0x20 && b < 0x7f)) {
        out += ch;
      } else if (b >= 0x80) {
        out += kReplacement;
      }  // other control bytes are not for the terminal
      return;
    }
    std::string glyph;
    if (from_gbk_.convert(ch, glyph) != 0) {
      out += kReplacement;  // a pair GBK leaves unassigned, or no GBK here at all
      return;
    }
    out += glyph;
  }

 private:
  Iconv from_gbk_{"UTF-8", "GBK"};
};

void show(Handle h, const NoticePage& page) {
  SetConsoleTextAttribute(h, 9);
  h << tr(page.heading) << "\n";
  colorclear(h);
  for (const NoticePart& part : page.body) {
    if (part.logo) {
      logo(h);
    } else {
      h << tr(part.text);  // po/notices.py puts each piece in the catalogue
    }
  }
}

}  // namespace

std::string notice_in(int page) {
  const std::string raw = read_regular_file(
      notice_folder() / (page == 1 ? "notice1.mzq" : "notice2.mzq"), kNoticeLimit);
  std::string text;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\n', start);
    std::size_t next = end == std::string::npos ? raw.size() : end + 1;
    if (end == std::string::npos) end = raw.size();
    std::string_view line(raw.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text += line;
    text += '\n';
    start = next;
  }
  return text;
}

NoticePage notice_page(std::string_view gbk) {
  Decoder decoder;
  NoticePage page;
  std::size_t i = 0;
  // The heading: the first 17 bytes, stretched by one where they would end
  // inside a double-byte glyph.
  while (i < gbk.size() && i < kHeadingBytes) {
    std::size_t len = char_length(gbk, i);
    decoder.append(gbk.substr(i, len), page.heading);
    i += len;
  }
  std::string text;
  auto flush_text = [&] {
    if (!text.empty()) page.body.push_back({false, std::move(text)});
    text.clear();
  };
  while (i < gbk.size()) {
    std::size_t len = char_length(gbk, i);
    if (len == 1 && gbk[i] == ' ') {
      text += '\n';
    } else if (len == 1 && gbk[i] == 'L') {
      flush_text();
      page.body.push_back({true, {}});
    } else if (len == 1 && gbk[i] == 'D') {
      text.append(54, ' ');
    } else if (len == 1 && gbk[i] == 'E') {
      text.append(49, ' ');
    } else {
      decoder.append(gbk.substr(i, len), text);
    }
    i += len;
  }
  flush_text();
  return page;
}

void notice(Handle h) {
  const std::string pages[2] = {notice_in(1), notice_in(2)};
  int page = 1;
  for (;;) {
    cls();
    show(h, notice_page(pages[page - 1]));
    h << "\n" << tr("<- A 上一页 | 下一页 D ->\n按任意键返回首页") << "\n";
    pause();
    if (down('A')) {
      page -= 1;
      if (page <= 0) page = 2;
    } else if (down('D')) {
      page += 1;
      if (page > 2) page = 1;
    } else {
      return;
    }
  }
}

}  // namespace mzq
