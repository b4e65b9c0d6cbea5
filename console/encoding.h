// Text for a terminal whose locale is not UTF-8: the GBK family, through iconv.
#pragma once

#include <string>
#include <string_view>

namespace mzq {

// The locale's character set (setlocale(LC_CTYPE, "") then nl_langinfo),
// leaving the program's own locale as it was.
std::string locale_codeset();

class Encoder {
 public:
  // Converts to `codeset` when it is one of the GBK family (GBK, GB18030,
  // GB2312, EUC-CN); any other codeset keeps UTF-8 unchanged.
  explicit Encoder(const std::string& codeset);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  bool converts() const { return cd_ != nullptr; }
  // A glyph the target has not becomes one '?' per column it takes.
  std::string operator()(std::string_view utf8) const;

 private:
  void* cd_ = nullptr;  // iconv_t
};

}  // namespace mzq
