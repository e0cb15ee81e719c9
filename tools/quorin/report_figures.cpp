// The figures of quorin report: what one record adds, the bounded top
// lists, months and dates, and the progress line.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "calendar/calendar.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "tools/quorin/board_settings.h"
#include "tools/quorin/report.h"

namespace {

// Letters as the index compares them: A to Z alike in either case.
unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// A first day of 0 means the span is still empty, so the first record sets both ends. Days 500,
// 300 and 700 in turn leave 300 to 700.
void widen_span(uint16_t day, uint16_t* first, uint16_t* last) {
  if (*first == 0 || day < *first) *first = day;
  if (day > *last) *last = day;
}

// Whether a record dated `day` (its month `month`, -1 for no date) is
// taken, counting it as left out when it is not.
bool taken(const ReportOptions& options, uint16_t day, int month, uint64_t* no_date,
           uint64_t* older) {
  // An undated record is counted whether it is kept or not: it stays in the totals without a since
  // day, and cannot be placed against one otherwise.
  if (month < 0) {
    ++*no_date;
    return options.since == 0;
  }
  if (day < options.since) {
    ++*older;
    return false;
  }
  return true;
}

void add(ReportTally* tally, uint64_t downloads, uint64_t bytes) {
  ++tally->files;
  tally->downloads += downloads;
  tally->bytes += bytes;
}

// A run of decimal digits and nothing else, at most 9 of them.
bool decimal(const char* text, size_t length, int* value) {
  // Nine digits reach 999,999,999, which an int of 32 bits holds; ten could overflow it.
  if (length == 0 || length > 9) return false;
  int result = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
  }
  *value = result;
  return true;
}

// Three numbers separated by `separator`, nothing before or after.
bool three_numbers(const char* text, char separator, int numbers[3]) {
  const char* at = text;
  for (int i = 0; i < 3; ++i) {
    // The first two numbers end at a separator, the third at the end of the text. In 1991-5-6-7
    // the third piece is 6-7, which decimal refuses.
    const char* end = i < 2 ? std::strchr(at, separator) : at + std::strlen(at);
    if (end == nullptr || !decimal(at, static_cast<size_t>(end - at), &numbers[i])) return false;
    at = end + 1;
  }
  return true;
}

// Milliseconds on a clock that setting the system time does not move, so the waits in
// report_progress_step stay true.
int64_t now_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// The separator decides the order of the parts: dashes for year, month, day, slashes for month,
// day, year. Only the shape and the length of the year are judged here; calendar_stored_day gets
// the parts with their ranges unchecked.
int report_parse_date(const char* text, int years_behind, uint16_t* stored) {
  int numbers[3];
  int year, month, day;
  if (three_numbers(text, '-', numbers)) {
    year = numbers[0], month = numbers[1], day = numbers[2];
    // A year-first date has all four digits.
    if (year < CALENDAR_FIRST_YEAR) return STORED_NOT_A_DATE;
  } else if (three_numbers(text, '/', numbers)) {
    month = numbers[0], day = numbers[1], year = numbers[2];
    // The host's years, at most three digits from 1900: 91 and 1991 alike,
    // 126 for 2026.
    if (year < 1000) year += CALENDAR_FIRST_YEAR;
  } else {
    return STORED_NOT_A_DATE;
  }
  return calendar_stored_day(year, month, day, years_behind, stored);
}

// Orders by folded letters first and by raw bytes only when those are equal, so 0 comes back for
// identical names alone. abc stands after ABC but before ABD.
int report_name_order(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  size_t i = 0;
  for (; x[i] != 0 && fold(x[i]) == fold(y[i]); ++i) {
  }
  if (fold(x[i]) != fold(y[i])) return fold(x[i]) < fold(y[i]) ? -1 : 1;
  const int bytes = std::strcmp(a, b);
  return bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
}

// More downloads, a later day and a larger size come first; then the name, then the order number.
// Files whose order numbers differ never tie, so the heap and the sort always agree on who stays.
bool report_ranks_before(ReportRanking ranking, const ReportFile& a, const ReportFile& b) {
  int64_t value_a = 0, value_b = 0;
  switch (ranking) {
    case RANK_MOST_DOWNLOADED:
      value_a = a.downloads, value_b = b.downloads;
      break;
    case RANK_NEWEST:
      value_a = a.upload_date, value_b = b.upload_date;
      break;
    case RANK_LARGEST:
      value_a = a.size, value_b = b.size;
      break;
  }
  if (value_a != value_b) return value_a > value_b;
  const int names = report_name_order(a.file_name, b.file_name);
  if (names != 0) return names < 0;
  return a.order < b.order;
}

namespace {

// Offers `entry` to a bounded heap of at most `limit` entries. As a heap
// ordered by "ranks before", the first entry is the one that ranks last:
// the one a better entry pushes out.
template <typename Entry, typename RanksBefore>
void offer_bounded(std::vector<Entry>* heap, int limit, const Entry& entry,
                   RanksBefore ranks_before) {
  // With a limit of 3 and downloads of 90, 50 and 20 held, the first entry is 20: an offer of 30
  // takes its place, one of 10 is dropped. With a limit of 0 the heap stays empty, and the test
  // below keeps its first entry from being read.
  if (static_cast<int>(heap->size()) < limit) {
    heap->push_back(entry);
    std::push_heap(heap->begin(), heap->end(), ranks_before);
  } else if (!heap->empty() && ranks_before(entry, heap->front())) {
    std::pop_heap(heap->begin(), heap->end(), ranks_before);
    heap->back() = entry;
    std::push_heap(heap->begin(), heap->end(), ranks_before);
  }
}

}  // namespace

void report_top_offer(ReportTopFiles* top, const ReportFile& file) {
  offer_bounded(&top->heap, top->limit, file,
                [ranking = top->ranking](const ReportFile& a, const ReportFile& b) {
                  return report_ranks_before(ranking, a, b);
                });
}

// Sorts a copy, because heap order is not rank order and top has to stay a heap for later offers.
std::vector<ReportFile> report_top_ranked(const ReportTopFiles& top) {
  std::vector<ReportFile> ranked = top.heap;
  std::sort(ranked.begin(), ranked.end(), [ranking = top.ranking](const auto& a, const auto& b) {
    return report_ranks_before(ranking, a, b);
  });
  return ranked;
}

bool report_caller_ranks_before(ReportCallerRanking ranking, const ReportCaller& a,
                                const ReportCaller& b) {
  const uint64_t value_a = ranking == RANK_LOGONS ? a.logons : a.minutes;
  const uint64_t value_b = ranking == RANK_LOGONS ? b.logons : b.minutes;
  if (value_a != value_b) return value_a > value_b;
  const int names = report_name_order(a.name, b.name);
  if (names != 0) return names < 0;
  return a.order < b.order;
}

void report_caller_offer(ReportTopCallers* top, const ReportCaller& caller) {
  // A caller with nothing to show in this ranking is not listed, so the list can be shorter than
  // its limit.
  if ((top->ranking == RANK_LOGONS ? caller.logons : caller.minutes) == 0) return;
  offer_bounded(&top->heap, top->limit, caller,
                [ranking = top->ranking](const ReportCaller& a, const ReportCaller& b) {
                  return report_caller_ranks_before(ranking, a, b);
                });
}

std::vector<ReportCaller> report_callers_ranked(const ReportTopCallers& top) {
  std::vector<ReportCaller> ranked = top.heap;
  std::sort(ranked.begin(), ranked.end(), [ranking = top.ranking](const auto& a, const auto& b) {
    return report_caller_ranks_before(ranking, a, b);
  });
  return ranked;
}

// Has to run before the first record is tallied: the since day filters the records and the limits
// bound the lists. The counters are left as they are, so figures must come in fresh.
void report_figures_start(ReportFigures* figures, const ReportOptions& options) {
  figures->options = options;
  figures->most_downloaded.ranking = RANK_MOST_DOWNLOADED;
  figures->newest.ranking = RANK_NEWEST;
  figures->largest.ranking = RANK_LARGEST;
  for (ReportTopFiles* top : {&figures->most_downloaded, &figures->newest, &figures->largest}) {
    top->limit = options.top;
    // The heap never outgrows its limit, so one reservation is enough. options.top must not be
    // negative, as the cast would make it enormous.
    top->heap.reserve(static_cast<size_t>(options.top));
  }
  figures->by_logons.ranking = RANK_LOGONS;
  figures->by_time.ranking = RANK_TIME;
  for (ReportTopCallers* top : {&figures->by_logons, &figures->by_time}) {
    top->limit = options.top;
    top->heap.reserve(static_cast<size_t>(options.top));
  }
}

// The filter comes before the counting, so a record left out touches nothing but its no-date or
// older counter. The uploader's tally comes last.
void report_tally_download(ReportFigures* figures, const DownloadRecord& record) {
  const int month = report_month_of(record.upload_date);
  if (!taken(figures->options, record.upload_date, month, &figures->files_no_date,
             &figures->files_older))
    return;
  ReportFile file{};
  std::memcpy(file.file_name, record.file_name, sizeof file.file_name);
  std::memcpy(file.uploader, record.uploader, sizeof file.uploader);
  file.library = record.library;
  file.category = record.category;
  // Values below zero become 0 before they are widened; a negative one cast to uint64_t would
  // swamp the sums.
  file.size = std::max<int32_t>(record.file_size, 0);
  file.downloads = std::max<int32_t>(record.downloads, 0);
  file.upload_date = month < 0 ? 0 : record.upload_date;
  file.order = static_cast<uint32_t>(figures->files);
  if (record.downloads < 0) ++figures->negative_downloads;

  const uint64_t downloads = static_cast<uint64_t>(file.downloads);
  const uint64_t bytes = static_cast<uint64_t>(file.size);
  ++figures->files;
  figures->file_bytes += bytes;
  figures->file_downloads += downloads;
  if (month >= 0) {
    ++figures->uploads_per_month[month];
    widen_span(record.upload_date, &figures->first_upload, &figures->last_upload);
  }
  add(&figures->by_library[record.library], downloads, bytes);
  add(&figures->by_category[record.category], downloads, bytes);
  figures->highest_library = std::max<int>(figures->highest_library, record.library);
  figures->highest_category = std::max<int>(figures->highest_category, record.category);

  report_top_offer(&figures->most_downloaded, file);
  report_top_offer(&figures->largest, file);
  // An undated file would rank as day 0, so it is kept out here, though the other two lists take
  // it.
  if (month >= 0) report_top_offer(&figures->newest, file);

  // Uploaders are told apart as the host tells user names apart: without
  // regard to the case of A to Z.
  ReportUploader* uploader = report_uploader_of(&figures->uploaders, record.uploader);
  // The name is new and the table is full. The totals and lists have the file already; only the
  // ranking of uploaders misses it.
  if (uploader == nullptr) {
    ++figures->uploads_unranked;
    return;
  }
  add(&uploader->tally, downloads, bytes);
}

namespace {

// Uploaders live in blocks of fixed size, so adding one never moves the others and a pointer from
// report_uploader_of stays good.
constexpr size_t UPLOADERS_A_PIECE = 4096;

// FNV-1a over the folded bytes, so that Bob and BOB start at the same slot. It has to fold as
// same_folded does, or a known name would be missed.
uint32_t folded_hash(const char* name) {
  uint32_t hash = 2166136261u;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c)
    hash = (hash ^ fold(*c)) * 16777619u;
  return hash;
}

bool same_folded(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (; *x != 0 && fold(*x) == fold(*y); ++x, ++y) {
  }
  return *x == 0 && *y == 0;
}

ReportUploader& uploader_numbered(ReportUploaders* uploaders, size_t number) {
  return uploaders->pieces[number / UPLOADERS_A_PIECE][number % UPLOADERS_A_PIECE];
}

// The slot of `name`: its uploader's, or the empty one where it would go.
size_t slot_of(const ReportUploaders& uploaders, const char* name) {
  // The mask works only for a power of two, which 1024 and its doublings are. Callers must have
  // made the slots first, as none would give a mask of all ones.
  const size_t mask = uploaders.slots.size() - 1;
  // Walks on from the hash, wrapping at the end. A slot holds an uploader's number plus 1, so that
  // 0 can mean empty, and the walk ends because a quarter of the slots stays free.
  size_t slot = folded_hash(name) & mask;
  while (uploaders.slots[slot] != 0 &&
         !same_folded(report_uploader_at(uploaders, uploaders.slots[slot] - 1).name, name))
    slot = (slot + 1) & mask;
  return slot;
}

}  // namespace

const ReportUploader& report_uploader_at(const ReportUploaders& uploaders, size_t number) {
  return uploaders.pieces[number / UPLOADERS_A_PIECE][number % UPLOADERS_A_PIECE];
}

// Finds the uploader or adds one with an empty tally. Null comes back only for a new name past the
// cap; the lookup stands before that test so that known names go on counting.
ReportUploader* report_uploader_of(ReportUploaders* uploaders, const char* name) {
  if (!uploaders->slots.empty()) {
    const size_t slot = slot_of(*uploaders, name);
    if (uploaders->slots[slot] != 0) return &uploader_numbered(uploaders, uploaders->slots[slot] - 1);
  }
  if (uploaders->count >= REPORT_UPLOADER_CAP) return nullptr;
  // The slots are kept at most three quarters full.
  if ((uploaders->count + 1) * 4 > uploaders->slots.size() * 3) {
    // In 1024 slots the 768th name still fits, 768 * 4 being 3072; the 769th doubles them, and the
    // very first name makes the 1024. A new size changes the mask, so the slots are cleared and
    // the uploaders entered again.
    uploaders->slots.assign(std::max<size_t>(1024, uploaders->slots.size() * 2), 0);
    for (size_t number = 0; number < uploaders->count; ++number)
      uploaders->slots[slot_of(*uploaders, report_uploader_at(*uploaders, number).name)] =
          static_cast<uint32_t>(number + 1);
  }
  const size_t number = uploaders->count++;
  if (number / UPLOADERS_A_PIECE == uploaders->pieces.size())
    uploaders->pieces.emplace_back(new ReportUploader[UPLOADERS_A_PIECE]());
  ReportUploader& uploader = uploader_numbered(uploaders, number);
  // The copy stops at DL_UPLOADER_SIZE bytes, so the name field needs one byte more for the
  // terminator.
  const size_t length = strnlen(name, DL_UPLOADER_SIZE);
  std::memcpy(uploader.name, name, length);
  uploader.name[length] = '\0';
  // Looked up afresh, as the slots may have been laid out anew since the first search. The name is
  // not entered yet, so this slot is empty.
  uploaders->slots[slot_of(*uploaders, name)] = static_cast<uint32_t>(number + 1);
  return &uploader;
}

void report_tally_email(ReportFigures* figures, const EmailRecord& record) {
  const int month = report_month_of(record.date_sent);
  if (!taken(figures->options, record.date_sent, month, &figures->messages_no_date,
             &figures->messages_older))
    return;
  ++figures->messages;
  const bool is_new = record.new_mail != 0;
  if (is_new) ++figures->messages_new;
  if (month < 0) return;
  ++(is_new ? figures->new_per_month : figures->read_per_month)[month];
  widen_span(record.date_sent, &figures->first_sent, &figures->last_sent);
}

void report_tally_account(ReportFigures* figures, const AccountRecord& record) {
  const int month = report_month_of(record.last_logon_date);
  if (!taken(figures->options, record.last_logon_date, month, &figures->accounts_no_date,
             &figures->accounts_older))
    return;
  ++figures->accounts;
  // Only the low four bits are the type, 0 to 15; types past the last counter are collected in it.
  const int type = record.computer_type & 0x0F;
  ++figures->by_computer_type[std::min(type, REPORT_COMPUTER_TYPES - 1)];

  ReportCaller caller{};
  std::memcpy(caller.name, record.user_name, sizeof caller.name);
  caller.logons = static_cast<uint64_t>(std::max<int32_t>(record.total_logons, 0));
  caller.minutes = static_cast<uint64_t>(std::max<int32_t>(record.total_time, 0));
  caller.last_logon = month < 0 ? 0 : record.last_logon_date;
  caller.order = static_cast<uint32_t>(figures->accounts);
  figures->logons += caller.logons;
  figures->minutes_on_line += caller.minutes;
  report_caller_offer(&figures->by_logons, caller);
  report_caller_offer(&figures->by_time, caller);

  // Counted apart from the last logon and ahead of the return below, so an account without a logon
  // date still enters its month of creation.
  const int created = report_month_of(record.creation_date);
  if (created < 0) {
    ++figures->accounts_no_creation;
  } else {
    ++figures->created_per_month[created];
    widen_span(record.creation_date, &figures->first_created, &figures->last_created);
  }
  if (month < 0) return;
  ++figures->logons_per_month[month];
  widen_span(record.last_logon_date, &figures->first_logon, &figures->last_logon);
}

std::vector<ReportUploader> report_top_uploaders(const ReportFigures& figures, int limit) {
  std::vector<const ReportUploader*> all;
  all.reserve(figures.uploaders.count);
  for (size_t number = 0; number < figures.uploaders.count; ++number)
    all.push_back(&report_uploader_at(figures.uploaders, number));
  auto first = [](const ReportUploader* a, const ReportUploader* b) {
    if (a->tally.files != b->tally.files) return a->tally.files > b->tally.files;
    // No further tie-break is needed, as no two uploaders share a folded name.
    return report_name_order(a->name, b->name) < 0;
  };
  const size_t kept = std::min(all.size(), static_cast<size_t>(std::max(limit, 0)));
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(), first);
  std::vector<ReportUploader> top;
  for (size_t i = 0; i < kept; ++i) top.push_back(*all[i]);
  return top;
}

std::vector<int> report_busiest_libraries(const ReportFigures& figures, int limit) {
  std::vector<int> libraries;
  for (int library = 0; library <= figures.highest_library; ++library)
    if (figures.by_library[library].files > 0) libraries.push_back(library);
  std::stable_sort(libraries.begin(), libraries.end(), [&figures](int a, int b) {
    return figures.by_library[a].downloads > figures.by_library[b].downloads;
  });
  if (static_cast<int>(libraries.size()) > limit)
    libraries.resize(static_cast<size_t>(std::max(limit, 0)));
  return libraries;
}

std::string report_library_name(const ReportFigures& figures, int library) {
  if (library >= 0 && library < REPORT_HOST_LIBRARIES &&
      !figures.board.library_names[library].empty())
    return figures.board.library_names[library];
  return "Library " + std::to_string(library);
}

std::string report_size_text(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const UNITS[] = {"KB", "MB", "GB", "TB"};
  uint64_t unit = 1024;
  size_t at = 0;
  // Stops at the unit that leaves a whole part below 1024, or at TB, where it may be larger.
  while (at + 1 < std::size(UNITS) && bytes / unit >= 1024) {
    unit *= 1024;
    ++at;
  }
  uint64_t whole = bytes / unit;
  // The remainder is below one unit (at most 2^40), so ten of it fit.
  uint64_t tenths = ((bytes % unit) * 10 + unit / 2) / unit;
  // 1,048,575 bytes are 1023 KB and 1023 over, which round to ten tenths. The carry makes that
  // 1024 KB, and the step below 1.0 MB.
  if (tenths == 10) {
    ++whole;
    tenths = 0;
  }
  if (whole == 1024 && at + 1 < std::size(UNITS)) {
    whole = 1;
    ++at;
  }
  return std::to_string(whole) + "." + std::to_string(tenths) + " " + UNITS[at];
}

std::string report_duration_text(uint64_t minutes) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(minutes / 60),
                static_cast<unsigned long long>(minutes % 60));
  return text;
}

// Months are counted from January 1900, so March 1991 is 91 * 12 + 2 = 1094. A day the calendar
// refuses gives -1, which callers must test for before they index a series.
int report_month_of(uint16_t day_number) {
  DateStamp stamp{};
  stamp.day_number = day_number;
  if (date_from_day_number(&stamp) == 1) return -1;
  return (stamp.year - 1900) * 12 + (stamp.month - 1);
}

std::string report_month_text(int month, int years_behind) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d", CALENDAR_FIRST_YEAR + month / 12 + years_behind,
                month % 12 + 1);
  return text;
}

std::string report_iso_date(uint16_t day_number, int years_behind) {
  if (day_number == 0) return "";
  return clock_iso_date(day_number, years_behind);
}

std::string report_made_text(const ReportFigures& figures) {
  if (figures.options.made_day == 0) return "";
  char time[16];
  std::snprintf(time, sizeof time, " %02d:%02d", figures.options.made_minute / 60,
                figures.options.made_minute % 60);
  return report_iso_date(figures.options.made_day, figures.options.years_behind) + time;
}

bool report_month_span(const uint64_t* series, int* first, int* last) {
  *first = -1;
  *last = -1;
  for (int month = 0; month < REPORT_MONTHS; ++month) {
    if (series[month] == 0) continue;
    if (*first < 0) *first = month;
    *last = month;
  }
  return *first >= 0;
}

// Reads one character per byte, so text already in UTF-8 must not come through here. Control
// codes, line breaks among them, come out as pictures from the table.
std::string report_utf8(const char* cp437) {
  std::string text;
  for (const char* at = cp437; *at != '\0'; ++at) {
    const uint8_t byte = static_cast<uint8_t>(*at);
    if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
      continue;
    }
    char glyph[4];
    text.append(glyph, utf8_encode(cp437_glyphs[byte], glyph));
  }
  return text;
}

void report_progress_step(ReportProgress* progress, const char* what, uint64_t records) {
  if (!progress->on) return;
  if (progress->started_ms < 0) progress->started_ms = now_ms();
  // Looks at the clock for records 1, 65, 129 and so on only, so that the progress line costs
  // little per record. The delay and the 100 ms are tested after that.
  if ((records & 63) != 1) return;
  const int64_t now = now_ms();
  if (now - progress->started_ms < progress->delay_ms) return;
  if (progress->shown && now - progress->shown_ms < 100) return;
  // The return goes back to the start of the line, and the escape sequence erases what a longer
  // text left behind.
  console_error_printf("\rquorin report: reading %s: %llu record%s\033[K", what,
                       static_cast<unsigned long long>(records), records == 1 ? "" : "s");
  progress->shown = true;
  progress->shown_ms = now;
}

void report_progress_end(ReportProgress* progress) {
  if (progress->shown) console_error_printf("\r\033[K");
  progress->shown = false;
}
