#include "platform/unicode.hpp"

#include <gtest/gtest.h>

namespace torvane {
namespace {

TEST(Unicode, LowerCaseIsTheFullMapping) {
  EXPECT_EQ(to_lower_utf8("HERO.Atlas"), "hero.atlas");
  EXPECT_EQ(to_lower_utf8("ẞTAGE"), "ßtage");      // shorter in bytes
  EXPECT_EQ(to_lower_utf8("İdol"), "i\u0307dol");  // longer in bytes, not the Turkish dotless form
  EXPECT_EQ(to_lower_utf8("ΟΔΟΣ"), "οδος");        // final sigma
  EXPECT_EQ(to_lower_utf8("\u212A"), "k");         // Kelvin sign
}

TEST(Unicode, LowerCaseRejectsInvalidUtf8) {
  for (const char* text : {"\xff", "a\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80"}) {
    EXPECT_EQ(to_lower_utf8(text), std::nullopt) << text;
  }
}

TEST(Unicode, OffsetsOfTheLowerCaseFormLeadBackToTheText) {
  const auto shorter = LowerCased::of("ẞ_BG.skel");  // ß_bg.skel
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->source_offset(2), 3u);
  EXPECT_EQ(shorter->source_offset(9), 10u);
  const auto longer = LowerCased::of("xİy.moc3");  // xi̇y.moc3
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->source_offset(1), 1u);
  EXPECT_EQ(longer->source_offset(2), 1u);  // inside the lower-case form of İ
  EXPECT_EQ(longer->source_offset(5), 4u);
}

TEST(Unicode, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(to_valid_utf8("plain/ΟΔΟΣ"), "plain/ΟΔΟΣ");
  EXPECT_EQ(to_valid_utf8("a\xff"
                          "b"),
            "a\uFFFDb");
  EXPECT_EQ(to_valid_utf8("\xe2\x82/"), "\uFFFD/");  // one per maximal ill-formed part
  EXPECT_EQ(to_valid_utf8("\xc0\xaf"), "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace torvane
