// setting_parse and setting_format, the values of quorin config set, over
// every setting of the catalogue. Input: two bytes choose the setting
// (little-endian, modulo the count), one byte the direction, and the rest is
// either the setting's stored bytes (an even direction byte) or a value's
// text (an odd one).
//   bytes: their text form, in full and cut to any smaller room, and that
//          text parsed back gives the same bytes (a text that fills its slot
//          with no end is refused as too long and leaves them alone);
//   text:  taken exactly when a reading of its own, below, takes it, as the
//          same value; a refused text changes nothing; a value taken comes
//          back from its text form.
// Slots and texts are heap blocks of their exact size, so that a byte read
// or written past either is a sanitizer report.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/catalogue.h"
#include "platform/platform.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

using Slot = std::vector<uint8_t>;

// The full text form, and the same cut to each smaller room.
std::string formatted(const Setting& s, const uint8_t* bytes) {
  std::vector<char> full(SETTING_TEXT_BYTES);
  setting_format(s, bytes, full.data(), full.size());
  const size_t length = strnlen(full.data(), full.size());
  check(length < full.size());
  for (size_t room = 1; room < SETTING_TEXT_BYTES; ++room) {
    std::vector<char> cut(room);
    setting_format(s, bytes, cut.data(), room);
    const size_t kept = strnlen(cut.data(), room);
    check(kept < room && kept == std::min(length, room - 1));
    check(std::memcmp(cut.data(), full.data(), kept) == 0);
  }
  return std::string(full.data(), length);
}

// What a value's text means, read here on its own terms: the status the
// catalogue must give, and the 16 or 32 bits of a number or flags.
struct Reading {
  int status;
  uint32_t bits = 0;
};

bool all_of(const std::string& text, size_t from, const char* allowed) {
  return from < text.size() && text.find_first_not_of(allowed, from) == std::string::npos;
}

// The value of digits in `base`, or `most` + 1 when it is larger.
uint64_t value_of(const std::string& digits, int base, uint64_t most) {
  uint64_t value = 0;
  for (char c : digits) {
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > most) return most + 1;
  }
  return value;
}

Reading read_value(const SettingField& f, const std::string& text) {
  switch (f.type) {
    case SETTING_TEXT:
      return {text.size() + 1 <= f.size ? SETTING_OK : SETTING_DOES_NOT_FIT};
    case SETTING_U16:
    case SETTING_HEX16: {
      const bool hex = f.type == SETTING_HEX16;
      if (!all_of(text, 0, hex ? "0123456789abcdefABCDEF" : "0123456789")) {
        return {SETTING_NOT_A_VALUE};
      }
      const uint64_t value = value_of(text, hex ? 16 : 10, 0xFFFF);
      if (value > 0xFFFF) return {SETTING_DOES_NOT_FIT};
      return {SETTING_OK, static_cast<uint32_t>(value)};
    }
    case SETTING_S16: {
      const bool negative = !text.empty() && text[0] == '-';
      if (!all_of(text, negative ? 1 : 0, "0123456789")) return {SETTING_NOT_A_VALUE};
      const uint64_t value = value_of(text.substr(negative ? 1 : 0), 10, 0x8000);
      if (value > (negative ? 0x8000u : 0x7FFFu)) return {SETTING_DOES_NOT_FIT};
      return {SETTING_OK, static_cast<uint32_t>(negative ? (0x10000 - value) & 0xFFFF : value)};
    }
    case SETTING_FLAGS32: {
      if (text.find_first_not_of("01") != std::string::npos) return {SETTING_NOT_A_VALUE};
      if (text.size() > 32) return {SETTING_DOES_NOT_FIT};
      uint32_t mask = 0;
      for (size_t j = 0; j < text.size(); ++j) mask |= (text[j] == '1' ? 1u : 0u) << j;
      return {SETTING_OK, mask};
    }
  }
  return {SETTING_NOT_A_VALUE};
}

// Whether the stored value is within what the label allows, read here.
bool allowed(const SettingField& f, const uint8_t* bytes) {
  switch (f.type) {
    case SETTING_TEXT:
      return strnlen(reinterpret_cast<const char*>(bytes), f.size) <= static_cast<size_t>(f.high);
    case SETTING_U16:
    case SETTING_HEX16: return load_u16(bytes) >= f.low && load_u16(bytes) <= f.high;
    case SETTING_S16: return load_s16(bytes) >= f.low && load_s16(bytes) <= f.high;
    case SETTING_FLAGS32: return f.high >= 32 || load_u32(bytes) < (1u << f.high);
  }
  return false;
}

// setting_parse of a text given as a block of its own.
int parse_into(const Setting& s, const std::string& text, Slot* slot) {
  std::vector<char> given(text.begin(), text.end());
  given.push_back('\0');
  return setting_parse(s, given.data(), slot->data());
}

void from_bytes(const Setting& s, const uint8_t* data, size_t size) {
  const SettingField& f = *s.field;
  Slot slot(f.size);
  std::memcpy(slot.data(), data, std::min<size_t>(size, f.size));
  const std::string text = formatted(s, slot.data());
  Slot back = slot;
  const int status = parse_into(s, text, &back);
  const bool ended = f.type != SETTING_TEXT || std::memchr(slot.data(), 0, f.size) != nullptr;
  if (!ended) {
    check(status == SETTING_DOES_NOT_FIT);
  } else {
    check(status == (allowed(f, slot.data()) ? SETTING_OK : SETTING_OUTSIDE_RANGE));
    check(setting_in_range(s, slot.data()) == (status == SETTING_OK));
  }
  check(back == slot);
}

void from_text(const Setting& s, const uint8_t* data, size_t size) {
  const SettingField& f = *s.field;
  const char* given = reinterpret_cast<const char*>(data);
  const std::string text(given, strnlen(given, size));
  Slot slot(f.size);
  for (size_t b = 0; b < f.size; ++b) slot[b] = static_cast<uint8_t>(0xC3 + b * 29);
  const Slot before = slot;
  const int status = parse_into(s, text, &slot);
  const Reading reading = read_value(f, text);
  if (reading.status < 0) {
    check(status == reading.status);
    check(slot == before);
    return;
  }
  check(status == (allowed(f, slot.data()) ? SETTING_OK : SETTING_OUTSIDE_RANGE));
  switch (f.type) {
    case SETTING_TEXT:
      // The text and its end; what follows in the slot as it was.
      check(std::memcmp(slot.data(), text.data(), text.size()) == 0);
      check(slot[text.size()] == 0);
      check(std::equal(slot.begin() + text.size() + 1, slot.end(),
                       before.begin() + text.size() + 1));
      break;
    case SETTING_FLAGS32: check(load_u32(slot.data()) == reading.bits); break;
    default: check(load_u16(slot.data()) == reading.bits); break;
  }
  Slot again = before;
  check(parse_into(s, formatted(s, slot.data()), &again) == status);
  check(again == slot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const Setting& s = *setting_at((data[0] | data[1] << 8) % setting_count());
  if (data[2] % 2 == 0) {
    from_bytes(s, data + 3, size - 3);
  } else {
    from_text(s, data + 3, size - 3);
  }
  return 0;
}
