// The record layouts over arbitrary bytes. The first input byte chooses the
// layout (its value modulo 3: download, e-mail, account), the rest is a
// stored record of that length. Every record decodes and encodes back to
// exactly its stored bytes; every field reads within its slot and the stored
// length; every text goes to UTF-8 and back unchanged. The whole input is
// also taken as UTF-8: converted, it must come back as it was, and refused,
// the refusal must point into it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "records/records.h"

namespace {

DownloadRecord download;
EmailRecord email;
AccountRecord account;
uint8_t encoded[EM_RECORD_BYTES];

void check(bool holds) {
  if (!holds) std::abort();
}

// Code page 437 text to UTF-8 and back is the same text.
void check_text_round_trip(const char* text, size_t length) {
  static char utf8[EM_BODY_SIZE * CP437_UTF8_MAX_BYTES];
  static char back[sizeof utf8];
  check(length <= EM_BODY_SIZE);
  const size_t utf8_length = cp437_to_utf8(text, length, utf8);
  size_t back_length = 0, error_at = 0;
  check(utf8_to_cp437(utf8, utf8_length, back, &back_length, &error_at) == TEXT_CONVERTED);
  check(back_length == length && std::memcmp(back, text, length) == 0);
}

void check_fields(const RecordLayout& layout, const uint8_t* bytes, size_t length) {
  static char text[EM_BODY_SIZE + 1];
  static uint8_t raw[EM_BODY_SIZE];
  for (uint16_t i = 0; i < layout.field_count; ++i) {
    const RecordField& field = layout.fields[i];
    if (field.type == RF_TEXT) {
      const size_t text_length = field_text(bytes, length, field, text);
      check(text_length <= field.size && (text_length == 0 || field.offset + text_length <= length));
      check(std::memchr(text, '\0', text_length) == nullptr && text[text_length] == '\0');
      check_text_round_trip(text, text_length);
    } else if (field.type == RF_BYTES) {
      check(field_bytes(bytes, length, field, raw) <= field.size);
    } else {
      field_integer(bytes, length, field);
    }
  }
}

void check_utf8(const uint8_t* data, size_t size) {
  std::string cp437(size, '\0');
  size_t cp437_length = 0, error_at = 0;
  const char* utf8 = reinterpret_cast<const char*>(data);
  if (utf8_to_cp437(utf8, size, cp437.data(), &cp437_length, &error_at) != TEXT_CONVERTED) {
    check(error_at < size);
    return;
  }
  std::string back(cp437_length * CP437_UTF8_MAX_BYTES, '\0');
  back.resize(cp437_to_utf8(cp437.data(), cp437_length, back.data()));
  check(back.size() == size && std::memcmp(back.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* bytes = data + 1;
  const size_t length = size - 1;
  const RecordLayout* layout = nullptr;
  int written = -1;
  switch (data[0] % 3) {
    case 0:
      layout = &DOWNLOAD_LAYOUT;
      download_decode(bytes, length, &download);
      written = download_encode(download, encoded, sizeof encoded);
      break;
    case 1:
      layout = &EMAIL_LAYOUT;
      email_decode(bytes, length, &email);
      written = email_encode(email, encoded, sizeof encoded);
      break;
    default:
      layout = &ACCOUNT_LAYOUT;
      account_decode(bytes, length, &account);
      written = account_encode(account, encoded, sizeof encoded);
      break;
  }
  const size_t stored = length < layout->record_bytes ? length : layout->record_bytes;
  check(written >= 0 && static_cast<size_t>(written) == stored);
  check(std::memcmp(encoded, bytes, stored) == 0);
  check_fields(*layout, bytes, length);
  check_utf8(data, size);
  return 0;
}
