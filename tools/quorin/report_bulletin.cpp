// bulletin.txt: the top lists as a text bulletin in the host's own form,
// for callers' terminals of the time: code page 437 bytes, CR LF line ends,
// 79 columns (the 80th would wrap on some terminals), 23 lines a page to
// leave the host the last rows of a 25-row screen for its prompt, and a
// form feed to begin each further page, which callers' terminals take as
// "clear the screen".
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/quorin/report.h"

namespace {

enum Colour { PLAIN, TITLE, HEADING, COLUMNS, RULE, RANK, NAME, NUMBER, DATE, PERSON };
// ANSI SGR sequences of the kind the callers' ANSI terminals read: reset,
// bold for the bright colours, foreground 30 to 37.
const char* const SGR[] = {
    "\x1b[0m",    "\x1b[1;33m", "\x1b[1;36m", "\x1b[0;36m", "\x1b[0;34m",
    "\x1b[0;37m", "\x1b[1;37m", "\x1b[0;32m", "\x1b[0;35m", "\x1b[0;33m",
};

constexpr char FORM_FEED = '\x0C';
constexpr unsigned char DOUBLE_LINE = 0xCD;  // the code page's double horizontal line

struct Part {
  Colour colour;
  std::string text;  // code page 437
};
using Line = std::vector<Part>;

// A stored text as a caller's terminal must get it: a control code would
// act (move the cursor, clear the screen, start an escape sequence), so
// each is sent as '?'. Every other byte is the code page's own character.
std::string terminal_safe(const std::string& text) {
  std::string safe = text;
  for (char& c : safe) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return safe;
}

// `text` cut or padded to `width` columns.
std::string left(const std::string& text, size_t width) {
  std::string cell = text.substr(0, width);
  cell.resize(width, ' ');
  return cell;
}
std::string right(const std::string& text, size_t width) {
  if (text.size() >= width) return text.substr(0, width);
  return std::string(width - text.size(), ' ') + text;
}

class Pages {
 public:
  explicit Pages(bool ansi) : ansi_(ansi) {}

  int room() const { return REPORT_BULLETIN_PAGE_LINES - lines_; }
  bool at_top() const { return lines_ == 0; }
  void new_page() {
    if (lines_ > 0) lines_ = REPORT_BULLETIN_PAGE_LINES;
  }

  void put(const Line& line) {
    if (lines_ == REPORT_BULLETIN_PAGE_LINES) {
      out_ += FORM_FEED;
      lines_ = 0;
    }
    size_t columns = 0;
    for (const Part& part : line) {
      const size_t fits = std::min(part.text.size(), REPORT_BULLETIN_COLUMNS - columns);
      if (fits == 0) continue;
      if (ansi_) out_ += SGR[part.colour];
      out_ += terminal_safe(part.text.substr(0, fits));
      columns += fits;
    }
    if (ansi_ && !line.empty()) out_ += SGR[PLAIN];
    out_ += "\r\n";
    ++lines_;
  }
  void blank() { put({}); }

  std::string take() { return std::move(out_); }

 private:
  bool ansi_;
  int lines_ = 0;
  std::string out_;
};

// A date in the host's own form (05/07/91, 01/15/126), as the real date on
// the board's clock.
std::string host_date(uint16_t day, int years_behind) {
  if (day == 0) return "no date";
  const CalendarDate date = calendar_real_date(day, years_behind);
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", date.month, date.day,
                date.year - CALENDAR_FIRST_YEAR);
  return text;
}

struct Section {
  std::string title;
  Line columns;
  Line rule;
  std::vector<Line> rows;
  std::string none;
};

// A list is kept on one page: when the rest of this page cannot hold it
// whole (a blank line, its title, its column heads and every row), it
// starts the next one. Only a list longer than a whole page goes on over a
// page break, from the top of a page of its own, with its title (marked
// "continued") and heads again on each further page.
void put_section(Pages* pages, const Section& section) {
  const int head = 3;  // the title, the column heads, the rule
  const int lines = section.rows.empty() ? 2 : head + static_cast<int>(section.rows.size());
  if (!pages->at_top()) {
    if (pages->room() >= 1 + lines)
      pages->blank();
    else
      pages->new_page();
  }
  auto put_head = [&](bool continued) {
    pages->put({{HEADING, section.title + (continued ? " (continued)" : "")}});
    if (section.rows.empty()) return;
    pages->put(section.columns);
    pages->put(section.rule);
  };
  put_head(false);
  if (section.rows.empty()) {
    pages->put({{PLAIN, section.none}});
    return;
  }
  for (const Line& row : section.rows) {
    if (pages->room() == 0) {
      pages->new_page();
      put_head(true);
    }
    pages->put(row);
  }
}

Section file_section(const std::string& title, const std::vector<ReportFile>& files,
                     int years_behind) {
  Section section;
  section.title = title;
  section.none = "  No files.";
  section.columns = {{COLUMNS, "  # " + left("File name", 13) + " " + right("Lib", 3) + " " +
                                   right("Cat", 3) + " " + right("D/Ls", 5) + "  " +
                                   left("Uploaded", 9) + "  Uploaded by"}};
  section.rule = {{RULE, "--- ------------- --- --- -----  ---------  " + std::string(31, '-')}};
  int rank = 0;
  for (const ReportFile& file : files) {
    section.rows.push_back({
        {RANK, right(std::to_string(++rank), 3) + " "},
        {NAME, left(file.file_name, 13) + " "},
        {NUMBER, right(std::to_string(file.library), 3) + " " +
                     right(std::to_string(file.category), 3) + " " +
                     right(std::to_string(file.downloads), 5) + "  "},
        {DATE, left(host_date(file.upload_date, years_behind), 9) + "  "},
        {PERSON, file.uploader},
    });
  }
  return section;
}

Section uploader_section(const std::vector<ReportUploader>& uploaders) {
  Section section;
  section.title = "Busiest uploaders";
  section.none = "  No uploads.";
  section.columns = {{COLUMNS, "  # " + left("Uploaded by", 31) + " " + right("Files", 7) + " " +
                                   right("D/Ls", 9) + " " + right("Size", 10)}};
  section.rule = {{RULE, "--- " + std::string(31, '-') + " ------- --------- ----------"}};
  int rank = 0;
  for (const ReportUploader& uploader : uploaders) {
    section.rows.push_back({
        {RANK, right(std::to_string(++rank), 3) + " "},
        {PERSON, left(uploader.name, 31) + " "},
        {NUMBER, right(std::to_string(uploader.tally.files), 7) + " " +
                     right(std::to_string(uploader.tally.downloads), 9) + " " +
                     right(report_size_text(uploader.tally.bytes), 10)},
    });
  }
  return section;
}

Section library_section(const ReportFigures& figures) {
  Section section;
  section.title = "Busiest libraries";
  section.none = "  No files.";
  section.columns = {{COLUMNS, "  # " + left("Library", 28) + " " + right("Files", 7) + " " +
                                   right("D/Ls", 9) + " " + right("Size", 10)}};
  section.rule = {{RULE, "--- " + std::string(28, '-') + " ------- --------- ----------"}};
  int rank = 0;
  for (int library : report_busiest_libraries(figures, figures.options.top)) {
    const ReportTally& tally = figures.by_library[library];
    section.rows.push_back({
        {RANK, right(std::to_string(++rank), 3) + " "},
        {NAME, left(report_library_name(figures, library), 28) + " "},
        {NUMBER, right(std::to_string(tally.files), 7) + " " +
                     right(std::to_string(tally.downloads), 9) + " " +
                     right(report_size_text(tally.bytes), 10)},
    });
  }
  return section;
}

Section caller_section(const std::string& title, const std::vector<ReportCaller>& callers,
                       int years_behind) {
  Section section;
  section.title = title;
  section.none = "  No logons.";
  section.columns = {{COLUMNS, "  # " + left("Caller", 31) + " " + right("Logons", 9) + " " +
                                   right("Hours", 10) + "  Last on"}};
  section.rule = {{RULE, "--- " + std::string(31, '-') + " --------- ----------  ---------"}};
  int rank = 0;
  for (const ReportCaller& caller : callers) {
    section.rows.push_back({
        {RANK, right(std::to_string(++rank), 3) + " "},
        {PERSON, left(caller.name, 31) + " "},
        {NUMBER, right(std::to_string(caller.logons), 9) + " " +
                     right(report_duration_text(caller.minutes), 10) + "  "},
        {DATE, host_date(caller.last_logon, years_behind)},
    });
  }
  return section;
}

}  // namespace

std::string report_bulletin(const ReportFigures& figures, bool ansi) {
  Pages pages(ansi);
  const std::string title = "The board at a glance";
  pages.put({{TITLE, std::string((REPORT_BULLETIN_COLUMNS - title.size()) / 2, ' ') + title}});
  pages.put({{RULE, std::string(REPORT_BULLETIN_COLUMNS, static_cast<char>(DOUBLE_LINE))}});
  const int behind = figures.options.years_behind;
  Line stamp;
  if (!figures.board.sysop_id.empty()) {
    stamp.push_back({PLAIN, "Sysop: "});
    stamp.push_back({PERSON, figures.board.sysop_id + "   "});
  }
  if (figures.options.made_day != 0) {
    char time[16];
    std::snprintf(time, sizeof time, " %02d:%02d", figures.options.made_minute / 60,
                  figures.options.made_minute % 60);
    stamp.push_back({PLAIN, "Made "});
    stamp.push_back({DATE, host_date(figures.options.made_day, behind) + time});
  }
  if (!stamp.empty()) pages.put(stamp);
  // Callers see the host's own dates that many years early: the bulletin
  // says why its dates differ from them.
  if (behind > 0)
    pages.put({{PLAIN, "Dates are real ones; the board's clock runs "},
               {NUMBER, std::to_string(behind)},
               {PLAIN, " years behind."}});
  if (figures.options.since != 0)
    pages.put({{PLAIN, "Files uploaded, mail sent and callers on from "},
               {DATE, host_date(figures.options.since, behind)},
               {PLAIN, " on."}});
  if (figures.downloads_present) {
    pages.put({{PLAIN, "Files: "},
               {NUMBER, std::to_string(figures.files)},
               {PLAIN, " ("},
               {NUMBER, report_size_text(figures.file_bytes)},
               {PLAIN, "), downloaded "},
               {NUMBER, std::to_string(figures.file_downloads)},
               {PLAIN, " times"}});
    if (figures.first_upload != 0)
      pages.put({{PLAIN, "Uploaded from "},
                 {DATE, host_date(figures.first_upload, behind)},
                 {PLAIN, " to "},
                 {DATE, host_date(figures.last_upload, behind)}});
  }
  Line people;
  if (figures.mail_present)
    people = {{PLAIN, "Messages: "},
              {NUMBER, std::to_string(figures.messages)},
              {PLAIN, " ("},
              {NUMBER, std::to_string(figures.messages_new)},
              {PLAIN, " new)   "}};
  if (figures.accounts_present) {
    people.push_back({PLAIN, "Accounts: "});
    people.push_back({NUMBER, std::to_string(figures.accounts)});
    people.push_back({PLAIN, "   Logons: "});
    people.push_back({NUMBER, std::to_string(figures.logons)});
  }
  if (!people.empty()) pages.put(people);

  if (figures.downloads_present) {
    put_section(&pages, file_section("Most downloaded files",
                                     report_top_ranked(figures.most_downloaded), behind));
    put_section(&pages, file_section("Newest files", report_top_ranked(figures.newest), behind));
    put_section(&pages, uploader_section(report_top_uploaders(figures, figures.options.top)));
    put_section(&pages, library_section(figures));
  }
  if (figures.accounts_present) {
    put_section(&pages, caller_section("Top callers by logons",
                                       report_callers_ranked(figures.by_logons), behind));
    put_section(&pages, caller_section("Top callers by time on line",
                                       report_callers_ranked(figures.by_time), behind));
  }
  return pages.take();
}
