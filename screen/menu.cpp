// The pop-up menu chooser: a framed list of hot-key items with a moving bar
// and an optional two-line explanation of the selected item.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "screen/screen.h"

namespace {

constexpr int MENU_MAX_ENTRIES = 20;  // the title and at most 19 items
// Bounds the buffers below: both are this plus 16, enough for the blanks, the dot and the NUL
// added around an item.
constexpr size_t MENU_MAX_TEXT = 60;

constexpr uint16_t SPEAKER_PORT = 0x61;
constexpr uint16_t TIMER_CONTROL_PORT = 0x43;
constexpr uint16_t TIMER_CHANNEL_2_PORT = 0x42;
// On the PC, bit 0 lets timer channel 2 run and bit 1 passes its output to the speaker; both must
// be set for a sound.
constexpr uint8_t SPEAKER_BITS = 0x03;

int lower_case(int code) { return code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code; }

// A text that is too long ends the list just as a null or empty one does, so the items after it
// are not shown either.
bool ends_list(const char* text) {
  return text == nullptr || text[0] == '\0' || std::strlen(text) > MENU_MAX_TEXT;
}

void prepare_key_click() {
  // The speaker is switched off before the timer is set. The other bits of the port belong to
  // other devices and are written back as read. The divisor follows low byte first, as the control
  // byte demands: 0xAB00.
  port_out(SPEAKER_PORT, static_cast<uint8_t>(port_in(SPEAKER_PORT) & ~SPEAKER_BITS));
  port_out(TIMER_CONTROL_PORT, 0xB6);  // channel 2, square wave
  port_out(TIMER_CHANNEL_2_PORT, 0x00);
  port_out(TIMER_CHANNEL_2_PORT, 0xAB);
}

// " %c. %s " padded with blanks to `width` characters.
void build_bar(const char* item, size_t width, char* bar, size_t bar_size) {
  // The first character of an item is its hot key and the rest its label: "qQuit" becomes " q.
  // Quit ", and a width of 10 adds one blank.
  std::snprintf(bar, bar_size, " %c. %s ", item[0], item + 1);
  size_t length = std::strlen(bar);
  while (length < width && length + 1 < bar_size) bar[length++] = ' ';
  bar[length] = '\0';
}

}  // namespace

// Draws the menu and returns the chosen item's hot key in lower case, a key from also_ends as
// typed, or PLAIN_ESC. Entry 0 is the title. The list also_ends may be null and otherwise ends
// with 0. The menu stays on the screen afterwards.
int16_t menu_choose(int16_t top, int16_t left, MenuItemList items, MenuExplanation explanation,
                    const int* also_ends) {
  int shown = 0;
  size_t widest = 0;
  while (shown < MENU_MAX_ENTRIES && items != nullptr && !ends_list(items[shown])) {
    const size_t length = std::strlen(items[shown]);
    if (length > widest) widest = length;
    ++shown;
  }
  const int item_count = shown > 0 ? shown - 1 : 0;
  const int width = static_cast<int>(widest);
  // A negative column centres the box on column 40: a width of 20 gives left 26 and right 54.
  if (left < 0) left = static_cast<int16_t>(36 - width / 2);

  // Besides the entries there are the two frame rows and the line under the title: three items at
  // top 5 take rows 8-10, and the frame closes at 11.
  const int16_t bottom = static_cast<int16_t>(top + shown + 2);
  const int16_t right = static_cast<int16_t>(left + width + 8);
  scr_clear_window(top, left, bottom, right, label_attr);
  scr_frame(top, left, bottom, right, 1, label_attr);
  if (explanation != nullptr) {
    scr_clear_window(20, 8, 23, 72, label_attr);
    scr_frame(20, 8, 23, 72, 1, label_attr);
    scr_put_string(" Explanation ", highlight_attr, 20, 33);
  }
  scr_fill(static_cast<int16_t>(top + 2), static_cast<int16_t>(left + 1), 0xC4, label_attr,
           static_cast<int16_t>(width + 7));
  if (shown > 0) {
    const int title_length = static_cast<int>(std::strlen(items[0]));
    scr_put_string(items[0], label_attr, static_cast<int16_t>(top + 1),
                   static_cast<int16_t>(left + (width - title_length) / 2 + 4));
  }
  char line[MENU_MAX_TEXT + 16];
  for (int k = 1; k <= item_count; ++k) {
    std::snprintf(line, sizeof line, "  %c. %s", items[k][0], items[k] + 1);
    scr_put_string(line, label_attr, static_cast<int16_t>(top + 2 + k),
                   static_cast<int16_t>(left + 1));
  }
  prepare_key_click();

  int selected = 1;
  char bar[MENU_MAX_TEXT + 16];
  for (;;) {
    const int16_t bar_row = static_cast<int16_t>(top + 2 + selected);
    // The bar starts one column after the plain item line but with one blank less, so the text
    // does not move when it is highlighted.
    const int16_t bar_col = static_cast<int16_t>(left + 2);
    if (item_count > 0) {
      build_bar(items[selected], static_cast<size_t>(width + 5), bar, sizeof bar);
      scr_put_string(bar, highlight_attr, bar_row, bar_col);
      if (explanation != nullptr) {
        // Cleared first so that a longer explanation leaves no rest. Explanations count from 0
        // while items count from 1, and one is needed for each item.
        scr_clear_window(21, 9, 22, 71, label_attr);
        scr_put_string(explanation[selected - 1].first, label_attr, 21, 10);
        scr_put_string(explanation[selected - 1].second, label_attr, 22, 10);
      }
    }
    scr_set_cursor(25, 0);
    // Reading blocks until a key comes, which is the wait for a key.
    const int key = kbd_read_key();
    // The bar is taken back before the key is examined, so each way out leaves the item
    // unhighlighted.
    if (item_count > 0) scr_put_string(bar, label_attr, bar_row, bar_col);
    if (key == CONSOLE_END) return PLAIN_ESC;

    if (key == PLAIN_EXTENDED) {
      // An extended key comes as two reads. The speaker is on only while the second is fetched and
      // the bar moved, which makes the click.
      const uint8_t speaker = port_in(SPEAKER_PORT);
      port_out(SPEAKER_PORT, static_cast<uint8_t>(speaker | SPEAKER_BITS));
      const int scan = kbd_read_key();
      if (item_count > 0) {
        if (scan == SCAN_HOME) {
          selected = 1;
        } else if (scan == SCAN_UP) {
          selected = selected == 1 ? item_count : selected - 1;
        } else if (scan == SCAN_END) {
          selected = item_count;
        } else if (scan == SCAN_DOWN) {
          selected = selected == item_count ? 1 : selected + 1;
        }
      }
      // Must come before the return below, or the speaker would go on sounding after the menu has
      // ended.
      port_out(SPEAKER_PORT, static_cast<uint8_t>(speaker & ~SPEAKER_BITS));
      if (scan == CONSOLE_END) return PLAIN_ESC;
      continue;
    }
    if (key == PLAIN_ENTER) {
      if (item_count > 0) return static_cast<int16_t>(lower_case(static_cast<uint8_t>(items[selected][0])));
      continue;
    }
    if (key == PLAIN_ESC) return PLAIN_ESC;
    // Items are tried before also_ends, and the first of two equal hot keys wins. Items ignore
    // case, while also_ends is compared with the key exactly as typed.
    const int wanted = lower_case(key);
    for (int k = 1; k <= item_count; ++k) {
      if (lower_case(static_cast<uint8_t>(items[k][0])) == wanted) return static_cast<int16_t>(wanted);
    }
    for (const int* end = also_ends; end != nullptr && *end != 0; ++end) {
      if (*end == key) return static_cast<int16_t>(key);
    }
  }
}
