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

void listing_mixed(ListingText* text, const char* bytes, size_t length, const ListingSpan* stored,
                   size_t stored_count) {
  if (text->stored_as_is) {
    listing_fixed(text, bytes, length);
    return;
  }
  size_t at = 0;
  for (size_t i = 0; i < stored_count; ++i) {
    listing_fixed(text, bytes + at, stored[i].start - at);
    listing_stored(text, bytes + stored[i].start, stored[i].end - stored[i].start);
    at = stored[i].end;
  }
  listing_fixed(text, bytes + at, length - at);
}

void listing_stored_lines(ListingText* text, const char* bytes, size_t length, char line_end) {
  if (!text->stored_as_is) {
    size_t line_start = 0;
    while (line_start < length) {
      const void* end = std::memchr(bytes + line_start, line_end, length - line_start);
      const size_t line_stop =
          end == nullptr ? length : static_cast<size_t>(static_cast<const char*>(end) - bytes);
      listing_stored(text, bytes + line_start, line_stop - line_start);
      listing_fixed(text, "\n", 1);
      line_start = line_stop + 1;
    }
    return;
  }
  // Stored bytes go out as they are, so the text is copied in one pass with
  // each line end turned into "\n" (a loop the compiler makes wide), rather
  // than looked for and written a line at a time.
  size_t at = 0;
  while (at < length) {
    if (text->used == sizeof text->bytes) listing_flush(text);
    const size_t room = sizeof text->bytes - text->used;
    const size_t run = length - at < room ? length - at : room;
    char* out = text->bytes + text->used;
    const char* in = bytes + at;
    for (size_t i = 0; i < run; ++i) out[i] = in[i] == line_end ? '\n' : in[i];
    text->used += run;
    at += run;
  }
  if (length > 0 && bytes[length - 1] != line_end) listing_fixed(text, "\n", 1);
}
