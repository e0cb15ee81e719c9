// A setting's value as UTF-8 text and back, against the code page 437
// table and the settings' slots as the file lays them out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/catalogue.h"
#include "config/setting_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Setting& named(const char* name) {
  const Setting* s = find_setting(name);
  EXPECT_NE(s, nullptr) << name;
  return *s;
}

TEST(SettingText, ValuesShowAsText) {
  const struct {
    const char* name;
    Bytes bytes;  // the setting's slot, as much of it as matters
    const char* text;
  } cases[] = {
      // Code page 437: 82h e-acute, E9h theta, 92h AE, B1h a shade block;
      // the control codes 01h and 1Fh as the pictures the PC shows.
      {"sysop_id", {0x82, 't', 0xE9, 0, 'x'}, "\u00e9t\u0398"},
      {"sysop_id", {0x92, 's', 'i', 'r', ' ', 0xB1, 0}, "\u00c6sir \u2592"},
      {"sysop_id", {0x01, 0x1F, 0}, "\u263a\u25bc"},
      {"sysop_id", {0}, ""},
      // A slot with no terminator shows whole.
      {"account_prefix", {'A', 'B', 'C', 'D'}, "ABCD"},
      {"minimum_age", {19, 0}, "19"},
      {"time_limit[0]", {0xFE, 0xFF}, "-2"},
      {"line_address[0]", {0xF8, 0x02}, "2f8"},
      {"new_general_flags", {0x05, 0, 0, 0}, "101000000000"},
  };
  for (const auto& c : cases) {
    const Setting& s = named(c.name);
    Bytes slot(s.field->size, 0);
    std::memcpy(slot.data(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(setting_value_text(s, slot.data()), c.text) << c.name;
  }
}

TEST(SettingText, TextsAreStoredAsTheirCodePageBytes) {
  const struct {
    const char* name;
    const char* text;
    Bytes stored;  // the slot's first bytes after the store
  } cases[] = {
      {"sysop_id", "\u00e9t\u0398", {0x82, 't', 0xE9, 0}},
      {"sysop_id", "\u263a\u25bc", {0x01, 0x1F, 0}},
      {"sysop_id", "", {0}},
      {"minimum_age", "65", {65, 0}},
      {"line_address[0]", "2E8", {0xE8, 0x02}},
  };
  for (const auto& c : cases) {
    const Setting& s = named(c.name);
    Bytes slot(s.field->size, 0xAA);
    std::string why;
    EXPECT_EQ(setting_value_store(s, c.text, slot.data(), &why), SETTING_OK) << c.name << why;
    EXPECT_EQ(Bytes(slot.begin(), slot.begin() + c.stored.size()), c.stored) << c.name;
    // A text leaves the bytes after its terminator as they were.
    for (size_t i = c.stored.size(); i < slot.size(); ++i) EXPECT_EQ(slot[i], 0xAA) << c.name;
  }
}

TEST(SettingText, RefusedValuesStoreNothingAndSayWhy) {
  const struct {
    const char* name;
    std::string text;
    int status;
    const char* told;
  } cases[] = {
      {"sysop_id", "\u20ac", SETTING_NOT_A_VALUE, "holds U+20AC, which the PC character set"},
      {"sysop_id", "tab\there", SETTING_NOT_A_VALUE, "holds U+0009"},
      {"sysop_id", std::string("a\0b", 3), SETTING_NOT_A_VALUE, "holds U+0000"},
      {"sysop_id", "\xff\xfe", SETTING_NOT_A_VALUE, "is not UTF-8 text"},
      {"sysop_id", "\xc0\xaf", SETTING_NOT_A_VALUE, "is not UTF-8 text"},  // an overlong slash
      {"minimum_age", std::string("1\0", 2), SETTING_NOT_A_VALUE, "holds a zero byte"},
      {"minimum_age", "twenty", SETTING_NOT_A_VALUE, "takes 0 to 65535"},
      {"minimum_age", "65536", SETTING_DOES_NOT_FIT, "takes 0 to 65535"},
      // Past its 12-byte slot; 11 characters would fit and be outside its range.
      {"sysop_password", "123456789012", SETTING_DOES_NOT_FIT, "takes at most 10 characters"},
      {"line_address[0]", "3g8", SETTING_NOT_A_VALUE, "takes hexadecimal 0 to ffff"},
  };
  for (const auto& c : cases) {
    const Setting& s = named(c.name);
    const Bytes before(s.field->size, 0xAA);
    Bytes slot = before;
    std::string why;
    EXPECT_EQ(setting_value_store(s, c.text, slot.data(), &why), c.status)
        << c.name << " " << c.told;
    EXPECT_NE(why.find(c.told), std::string::npos) << c.told << ": " << why;
    EXPECT_EQ(slot, before) << c.told;
  }
}

TEST(SettingText, AValueOutsideTheLabelsRangeIsStoredAndTold) {
  const Setting& s = named("time_limit[3]");
  Bytes slot(s.field->size, 0);
  std::string why;
  EXPECT_EQ(setting_value_store(s, "1441", slot.data(), &why), SETTING_OUTSIDE_RANGE);
  EXPECT_EQ(slot, (Bytes{0xA1, 0x05}));  // 1441 = 05A1h
  EXPECT_EQ(why, "takes 0 to 1440");
}

// What a value shows as comes back as the same bytes, for every setting.
TEST(SettingText, EveryValueShownIsReadBackToItsBytes) {
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    Bytes slot(s.field->size);
    // Bytes varied by the setting: printable code page characters for a
    // text (with its terminator), any bits for the rest.
    for (size_t b = 0; b < slot.size(); ++b) {
      slot[b] = static_cast<uint8_t>(0x20 + (i * 7 + b * 13) % 0xDF);
    }
    if (s.field->type == SETTING_TEXT) slot[slot.size() / 2] = 0;
    const std::string text = setting_value_text(s, slot.data());
    Bytes back = slot;
    if (s.field->type == SETTING_TEXT) std::fill(back.begin(), back.begin() + slot.size() / 2, 0);
    std::string why;
    const int status = setting_value_store(s, text, back.data(), &why);
    EXPECT_TRUE(status == SETTING_OK || status == SETTING_OUTSIDE_RANGE) << s.name << ": " << why;
    EXPECT_EQ(back, slot) << s.name << " as " << text;
  }
}

}  // namespace
