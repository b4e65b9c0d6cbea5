// The lookup of the game's texts: the language a machine's settings choose,
// the Simplified text unchanged, the pseudo-locale, and filled-in texts.
#include "console/tr.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "console/text.h"

namespace mzq {
namespace {

class Language : public ::testing::Test {
 protected:
  ~Language() override { set_language(kSourceLang); }
};

Lang lang(std::string_view code) { return parse_lang(code).value(); }

TEST_F(Language, ALocaleNameGivesItsEdition) {
  const struct {
    const char* name;
    const char* lang;
  } cases[] = {
      {"zh_TW.UTF-8", "zh-TW"},
      {"zh_HK", "zh-TW"},
      {"zh_Hant_TW", "zh-TW"},
      {"zh-Hant-HK", "zh-TW"},
      {"ZH-tw", "zh-TW"},
      {"zh_MO.UTF-8", "zh-TW"},  // Macao writes Traditional
      {"zh-Hans-HK", "zh-CN"},
      {"zh_CN.GBK", "zh-CN"},
      {"zh_SG", "zh-CN"},
      {"en_US.UTF-8", "en"},
      {"en-GB", "en"},
      {"en", "en"},
      {"C.UTF-8", "zh-CN"},
      {"fr_FR", "zh-CN"},
      {"", "zh-CN"},
  };
  for (const auto& c : cases) EXPECT_EQ(lang_of_locale(c.name), lang(c.lang)) << c.name;
}

TEST_F(Language, TheGettextVariablesInTheirOrder) {
  EXPECT_EQ(gettext_locale("en:zh_CN", "", "", "zh_TW.UTF-8"), "en");
  EXPECT_EQ(gettext_locale("", "zh_TW.UTF-8", "en_US", "fr"), "zh_TW.UTF-8");
  EXPECT_EQ(gettext_locale("", "", "en_US", "zh_TW"), "en_US");
  EXPECT_EQ(gettext_locale("", "", "", "zh_HK.UTF-8"), "zh_HK.UTF-8");
  // The C locale means no translation, whatever LANGUAGE says.
  EXPECT_EQ(gettext_locale("en", "C.UTF-8", "", ""), "C.UTF-8");
  EXPECT_EQ(gettext_locale("en", "", "", "C"), "C");
  EXPECT_EQ(gettext_locale("", "", "", ""), "");
}

TEST_F(Language, OnlyTheThreeEditionsAndThePseudoLocaleParse) {
  for (const char* code : {"zh-CN", "zh-TW", "en", "qps"}) {
    ASSERT_TRUE(parse_lang(code)) << code;
    EXPECT_EQ(lang_code(*parse_lang(code)), code);
  }
  EXPECT_EQ(parse_lang("zh-CN"), kSourceLang);
  EXPECT_EQ(about(lang("qps")).texts, Texts::pseudo);
  EXPECT_EQ(lang_choices(), "zh-CN, zh-TW or en");  // the pseudo-locale is no choice
  for (const char* bad : {"", "zh_TW", "EN", "en-US", "fr", "zh"})
    EXPECT_FALSE(parse_lang(bad)) << bad;
}

// A text shown already cannot pass for one still to translate: the story,
// hint and ending functions take a Msgid, which only N_() makes.
static_assert(!std::is_convertible_v<const char*, Msgid>);
static_assert(!std::is_convertible_v<std::string_view, Msgid>);
static_assert(!std::is_convertible_v<std::string, Msgid>);

TEST_F(Language, AMsgidIsTranslatedWhereItIsShown) {
  set_language(lang("zh-TW"));
  EXPECT_STREQ(tr(N_("按任意键返回首页")), tr("按任意键返回首页"));
  EXPECT_STRNE(tr(N_("按任意键返回首页")), "按任意键返回首页");
  EXPECT_TRUE(Msgid().empty());
}

TEST_F(Language, SimplifiedChineseIsTheTextItself) {
  const char* text = "按任意键返回首页";
  EXPECT_EQ(tr(text), text);  // the same bytes, not a copy
  set_language(lang("en"));
  const char* unknown = "这不是游戏的文字";
  EXPECT_EQ(tr(unknown), unknown);  // a text the catalogue lacks stays as it came
}

TEST_F(Language, ThePseudoLocaleLeavesNoChineseAndLengthensByAThird) {
  set_language(lang("qps"));
  const std::string text = tr("按任意键返回首页");
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');
  for (unsigned char ch : text) EXPECT_LT(ch, 0x80) << text;
  EXPECT_GE(text_width(text), text_width("按任意键返回首页") * 4 / 3);
  // Line ends stay outside the brackets; a maze cell keeps its two columns.
  EXPECT_EQ(std::string(tr("\n按任意键继续游戏\n")).substr(0, 2), "\n[");
  EXPECT_EQ(text_width(trc("glyph", "墙")), 2);
  // A format directive survives, for fmt to fill.
  EXPECT_NE(std::string(tr("第二章节:暂未解锁(%d/7)\n")).find("%d"), std::string::npos);
  // What the pseudo-locale made is not taken for a text of the catalogue.
  EXPECT_EQ(tr(text.c_str()), text);
}

TEST(Fmt, FillsInOrder) {
  EXPECT_EQ(fmt("%d/%d", 1, 7), "1/7");
  EXPECT_EQ(fmt("%s之后%s", "甲", "乙"), "甲之后乙");
  EXPECT_EQ(fmt("100%% %d", 3), "100% 3");
  EXPECT_EQ(fmt("%d %d", 5), "5 %d");  // a directive with nothing for it stays
}

}  // namespace
}  // namespace mzq
