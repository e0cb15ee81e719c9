// Turning the bytes a terminal sends into DOS key codes.
#pragma once

#include <cstddef>
#include <cstdint>

enum DecodedKind {
  DECODED_NOTHING = 0,   // bytes used up, no key (an unknown sequence)
  DECODED_PLAIN = 1,     // `code` is the character code
  DECODED_EXTENDED = 2,  // `code` is the scan code that follows a 0
};

struct DecodedKey {
  size_t consumed;  // 0: an escape sequence has begun and needs more bytes
  DecodedKind kind;
  int code;
};

// Decodes the first key at the start of `bytes`. Escape sequences of the
// usual terminals (CSI and SS3 forms, with or without modifier parameters)
// become extended keys; DEL and BS both become Backspace (8), LF and CR both
// Enter (13); UTF-8 characters become their code page 437 byte. When the
// bytes end inside a sequence the result is consumed 0 if `more_may_come`,
// and otherwise a lone Esc (27) that consumes one byte.
DecodedKey decode_key(const uint8_t* bytes, size_t length, bool more_may_come);
