// The search of the settings from the main menu: words typed into a
// pop-up, the settings that hold them listed at once, and the one chosen
// opened where its screen edits it.
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/help.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {

// Runs a pop-up that filters the settings catalogue as words are typed and hands the caller the
// screen place of the one chosen. Each pass of the loop in search_settings redraws the words and
// the list, reads one key and, when the words change, has settings_matching refill the list. The
// selection and the scroll position are put in range at the top of the loop, before drawing, so
// the key handlers may leave them out of range. The screen underneath is copied first and put back
// on either way out.
constexpr int16_t BOX_TOP = 1;
constexpr int16_t BOX_LEFT = 2;
constexpr int16_t BOX_BOTTOM = 23;
constexpr int16_t BOX_RIGHT = 77;
constexpr int16_t TEXT_COL = 4;
// 77 - 4 - 1 = 72 columns, 4 to 75, which leaves column 76 blank before the right edge.
constexpr int TEXT_WIDTH = BOX_RIGHT - TEXT_COL - 1;
constexpr int16_t WORDS_ROW = 3;
constexpr char WORDS_LABEL[] = "Words: ";
// sizeof counts the terminator, hence the - 1: 4 + 8 - 1 = 11, just past the label.
constexpr int16_t WORDS_COL = TEXT_COL + sizeof WORDS_LABEL - 1;
constexpr int WORDS_LENGTH = 40;
constexpr int16_t COUNT_ROW = 4;
constexpr int16_t LIST_ROW = 6;
constexpr int LIST_LINES = 15;
constexpr int16_t KEYS_ROW = 22;
constexpr int NAME_WIDTH = 24;

constexpr int EXTENDED = EXTENDED_KEY_CODE;

// Folds only A to Z; other characters compare exactly.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `word` (`length` characters), in any case.
bool holds(const char* text, const char* word, size_t length) {
  if (text == nullptr) return false;
  for (; *text != '\0'; ++text) {
    // Tries the word at each start in turn; the '\0' test keeps the comparison from running past
    // the end of the text.
    size_t i = 0;
    while (i < length && text[i] != '\0' && fold(text[i]) == fold(word[i])) ++i;
    if (i == length) return true;
  }
  return false;
}

bool setting_holds(const Setting& setting, const char* word, size_t length) {
  if (holds(setting.name, word, length) || holds(setting.field->help, word, length)) return true;
  // The screen label is looked up only when neither name nor help holds the word.
  SettingPlace place;
  return find_setting_place(setting, &place) && holds(place.label, word, length);
}

void draw_words(const char* words) {
  popup_text(WORDS_ROW, TEXT_COL, WORDS_LABEL, WORDS_COL - TEXT_COL, label_attr);
  char field[WORDS_LENGTH + 1];
  std::memset(field, '_', WORDS_LENGTH);
  field[WORDS_LENGTH] = '\0';
  // Copied without its terminator, so the underscores after it still show the free room; words may
  // be at most WORDS_LENGTH long.
  std::memcpy(field, words, std::strlen(words));
  popup_text(WORDS_ROW, WORDS_COL, field, WORDS_LENGTH, value_attr);
}

void draw_list(const std::vector<const Setting*>& found, int count, int selected, int first) {
  char line[SCREEN_COLS * 2];
  if (count == 0) {
    std::snprintf(line, sizeof line, "Type words of a setting's name, label or help.");
  } else {
    std::snprintf(line, sizeof line, "%d setting%s: Up/Down to choose, Enter to open", count,
                  count == 1 ? "" : "s");
  }
  popup_text(COUNT_ROW, TEXT_COL, line, TEXT_WIDTH, label_attr);
  // settings_matching may count more hits than it stored, so only the stored ones are read.
  const int shown = count < static_cast<int>(found.size()) ? count : static_cast<int>(found.size());
  for (int i = 0; i < LIST_LINES; ++i) {
    const int at = first + i;
    const auto row = static_cast<int16_t>(LIST_ROW + i);
    if (at >= shown) {
      popup_text(row, TEXT_COL, "", TEXT_WIDTH, label_attr);
      continue;
    }
    const Setting& s = *found[static_cast<size_t>(at)];
    SettingPlace place;
    char where[SCREEN_COLS * 2];
    if (find_setting_place(s, &place)) {
      describe_place(place, where, sizeof where);
    } else {
      std::snprintf(where, sizeof where, "(on no screen)");
    }
    std::snprintf(line, sizeof line, "%-*s %.80s", NAME_WIDTH, s.name, where);
    popup_text(row, TEXT_COL, line, TEXT_WIDTH, at == selected ? highlight_attr : label_attr);
  }
}

}  // namespace

// Lists the settings that hold every word, in any order; one word may be in the name and another
// in the help. Blank input matches nothing. The result counts all hits, even those past
// `capacity`, which are not stored.
int settings_matching(const char* words, const Setting** found, int capacity) {
  int count = 0;
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    bool all = true;
    bool any_word = false;
    for (const char* p = words; *p != '\0' && all;) {
      while (*p == ' ') ++p;
      const size_t length = std::strcspn(p, " ");
      // Only trailing spaces, or nothing, were left.
      if (length == 0) break;
      any_word = true;
      all = setting_holds(s, p, length);
      p += length;
    }
    if (!any_word || !all) continue;
    if (count < capacity) found[count] = &s;
    ++count;
  }
  return count;
}

bool search_settings(SettingPlace* place) {
  ScreenCopy copy;
  screen_copy_take(&copy);
  popup_box(BOX_TOP, BOX_LEFT, BOX_BOTTOM, BOX_RIGHT, "Find a Setting");
  popup_text(KEYS_ROW, TEXT_COL, "Enter: open   Ctrl-G: its help   Esc: back to the main menu",
             TEXT_WIDTH, label_attr);

  // Room for the whole catalogue, so every hit fits.
  std::vector<const Setting*> found(static_cast<size_t>(setting_count()));
  char words[WORDS_LENGTH + 1] = "";
  int count = 0;
  int selected = 0;
  int first = 0;
  for (;;) {
    draw_words(words);
    // Catches a Page Down past the end: with 20 hits, 10 + 15 = 25 becomes 19.
    if (selected >= count) selected = count > 0 ? count - 1 : 0;
    if (selected < first) first = selected;
    // Scrolls just enough to keep the selection on the last line: selected 20 gives first 6,
    // showing 6 to 20.
    if (selected >= first + LIST_LINES) first = selected - LIST_LINES + 1;
    draw_list(found, count, selected, first);
    const size_t typed = std::strlen(words);
    scr_set_cursor(WORDS_ROW, static_cast<int16_t>(WORDS_COL + static_cast<int>(typed)));

    const int key = read_key_code();
    if (key == CONSOLE_END || key == PLAIN_ESC || key == EXTENDED + SCAN_ALT_RIGHT_BRACKET) break;
    const Setting* chosen = count > 0 ? found[static_cast<size_t>(selected)] : nullptr;
    if (key == PLAIN_ENTER || key == HELP_KEY) {
      if (chosen == nullptr) continue;
      // Enter on a setting with no place falls through to its help, as the help key does.
      if (key == PLAIN_ENTER && find_setting_place(*chosen, place)) {
        screen_copy_put_back(&copy);
        return true;
      }
      // A setting that no screen shows can only be read about.
      if (!help_show_setting(chosen, false)) break;
      continue;
    }
    bool words_changed = false;
    switch (key) {
      case EXTENDED + SCAN_UP: if (selected > 0) --selected; break;
      case EXTENDED + SCAN_DOWN: if (selected + 1 < count) ++selected; break;
      case EXTENDED + SCAN_PGUP: selected = selected > LIST_LINES ? selected - LIST_LINES : 0; break;
      case EXTENDED + SCAN_PGDN: selected += LIST_LINES; break;
      case EXTENDED + SCAN_HOME: selected = 0; break;
      case EXTENDED + SCAN_END: selected = count > 0 ? count - 1 : 0; break;
      case PLAIN_BACKSPACE:
        if (typed > 0) words[typed - 1] = '\0';
        words_changed = true;
        break;
      default:
        // Printable ASCII only; stopping at 40 characters leaves words[40] for the terminator.
        if (key >= 0x20 && key < 0x7F && typed < WORDS_LENGTH) {
          words[typed] = static_cast<char>(key);
          words[typed + 1] = '\0';
          words_changed = true;
        }
        break;
    }
    if (words_changed) {
      count = settings_matching(words, found.data(), static_cast<int>(found.size()));
      // The old position means nothing in a new list, so it starts again at the top.
      selected = 0;
      first = 0;
    }
  }
  screen_copy_put_back(&copy);
  return false;
}
