// A setting's value in UTF-8 and back, over the catalogue's text forms.
#include "config/setting_text.h"

#include <cstdio>
#include <string_view>

#include "platform/cp437.h"
#include "platform/platform.h"

namespace {

// A setting's text is what tarnex's screen shows: its control codes are
// their pictures.
std::string utf8_of_cp437(const uint8_t* bytes, size_t length) {
  std::string text(length * CP437_UTF8_MAX_BYTES, '\0');
  text.resize(cp437_to_utf8(reinterpret_cast<const char*>(bytes), length, text.data(),
                            CP437_CONTROLS_AS_PICTURES));
  return text;
}

// The code page 437 bytes of a UTF-8 text; false with the reason when a
// character has no code page form (a control character, U+0000 included,
// has none: the PC's control-code pictures stand for those bytes).
bool cp437_of_utf8(std::string_view text, std::string* bytes, std::string* why) {
  bytes->assign(text.size(), '\0');
  size_t length = 0, error_at = 0;
  const TextConversion conversion = utf8_to_cp437(text.data(), text.size(), bytes->data(), &length,
                                                  &error_at, CP437_CONTROLS_AS_PICTURES);
  if (conversion == TEXT_CONVERTED) {
    bytes->resize(length);
    return true;
  }
  bytes->clear();
  uint32_t code_point = 0;
  if (conversion == TEXT_NOT_UTF8 || !utf8_decode(text.data(), text.size(), &error_at, &code_point)) {
    *why = "is not UTF-8 text";
    return false;
  }
  char reason[96];
  std::snprintf(reason, sizeof reason,
                "holds U+%04X, which the PC character set (code page 437) does not have",
                static_cast<unsigned>(code_point));
  *why = reason;
  return false;
}

}  // namespace

std::string setting_value_text(const Setting& setting, const uint8_t* bytes) {
  if (setting.field->type == SETTING_TEXT) {
    return utf8_of_cp437(bytes, slot_length(bytes, setting.field->size));
  }
  char text[SETTING_TEXT_BYTES];
  setting_format(setting, bytes, text, sizeof text);
  return text;
}

std::string setting_accepts(const Setting& setting) {
  char text[160];
  setting_describe(setting, text, sizeof text);
  return text;
}

int setting_value_store(const Setting& setting, const std::string& text, uint8_t* bytes,
                        std::string* why) {
  std::string stored = text;
  if (setting.field->type == SETTING_TEXT && !cp437_of_utf8(text, &stored, why)) {
    return SETTING_NOT_A_VALUE;
  }
  // A text with a zero byte would end early; the catalogue sees C strings.
  if (stored.find('\0') != std::string::npos) {
    *why = "holds a zero byte";
    return SETTING_NOT_A_VALUE;
  }
  const int status = setting_parse(setting, stored.c_str(), bytes);
  if (status < 0 || status == SETTING_OUTSIDE_RANGE) *why = "takes " + setting_accepts(setting);
  return status;
}
