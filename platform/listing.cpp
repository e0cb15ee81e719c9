// Listings written a record at a time: see ListingText in platform.h.
#include <cstring>

#include "platform/platform.h"

void listing_begin(ListingText* text) {
  text->stored_as_is = !console_output_is_terminal();
  text->used = 0;
}

void listing_flush(ListingText* text) {
  if (text->used > 0) console_write(text->bytes, text->used);
  text->used = 0;
}

void listing_fixed(ListingText* text, const char* bytes, size_t length) {
  if (length > sizeof text->bytes - text->used) {
    listing_flush(text);
    if (length > sizeof text->bytes) {
      console_write(bytes, length);
      return;
    }
  }
  std::memcpy(text->bytes + text->used, bytes, length);
  text->used += length;
}

void listing_stored(ListingText* text, const char* bytes, size_t length) {
  if (text->stored_as_is) {
    listing_fixed(text, bytes, length);
    return;
  }
  listing_flush(text);
  console_write_cp437(bytes, length);
}
