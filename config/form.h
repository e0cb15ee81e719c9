// A form of tarnex: a table of fields, each a label or an input whose
// bound value points into the records' exact file bytes (or a working
// buffer), ended by an FT_END entry. The setup screens build them, the form
// editor runs them.
#pragma once

#include <cstdint>

#include "config/catalogue.h"

enum FieldType : int16_t {
  FT_TEXT = 0,
  FT_UINT16 = 1,
  FT_DOUBLE = 2,
  FT_BITS = 5,
  FT_UINT32 = 6,
  FT_END = 9,
};

struct FormField {
  int16_t col;
  int16_t row;
  const char* label;
  uint8_t* data;   // bound value, read and written byte-wise little-endian
  int16_t length;  // 0: static text
  int16_t type;
  // FT_TEXT only: size in bytes of the bound text's slot. When not 0 the
  // field takes at most slot_size - 1 characters (while still drawn
  // `length` cells wide), so a stored text never runs into the next field.
  int16_t slot_size = 0;
  // The setting the field edits, or nullptr: its help is shown for the
  // field, and a value outside what its label allows is marked.
  const Setting* setting = nullptr;
};
constexpr int FORM_MAX_FIELDS = 100;
