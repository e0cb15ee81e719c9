// report.html: one page with the charts drawn as inline SVG, each beside
// the table of its numbers. No script and no outside file, so it reads the
// same from a disk, a mail or a web server without a network.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/quorin/board_settings.h"
#include "tools/quorin/report.h"

namespace {

// ---------------------------------------------------------------------------
// Text. Every text of a record is code page 437: it goes to the page as
// UTF-8 with its control codes as the PC's pictures of them (a control code
// is not allowed in HTML text at all), and with the characters that mean
// something to HTML as references.

void put_escaped(std::string* out, const std::string& utf8) {
  // The five characters replaced here are single bytes below 0x80, which never occur inside a
  // longer UTF-8 sequence, so going byte by byte cannot split a character. With both quotes
  // replaced, the result may also stand in an attribute.
  for (char c : utf8) {
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += "&quot;";
        break;
      case '\'':
        *out += "&#39;";
        break;
      default:
        *out += c;
    }
  }
}

// Has to be applied exactly once to a text: a second pass would show the references themselves and
// take the bytes of a UTF-8 character for letters of code page 437.
std::string escaped(const std::string& cp437) {
  std::string out;
  put_escaped(&out, report_utf8(cp437.c_str()));
  return out;
}

std::string number(uint64_t value) { return std::to_string(value); }

// Decides which cells are set flush right. Only digits count, so 2:05, 1991-03-01 and an empty
// cell stay on the left.
bool is_number(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A coordinate with one decimal, written without the C library's
// locale-dependent conversions.
std::string coordinate(double value) {
  // Rounds to the nearest tenth, halves away from zero: 166.67 becomes 1667 tenths and is written
  // 166.7, while 236 has no tenths left over and gets no point. The sign is taken after rounding,
  // so -0.04 gives 0 and not -0.
  long tenths = static_cast<long>(value * 10 + (value < 0 ? -0.5 : 0.5));
  std::string text = tenths < 0 ? "-" : "";
  if (tenths < 0) tenths = -tenths;
  text += std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text;
}

std::string date_or_none(uint16_t day, int years_behind) {
  const std::string date = report_iso_date(day, years_behind);
  return date.empty() ? "no date" : date;
}

std::string plural(uint64_t count, const char* one, const char* many) {
  return number(count) + " " + (count == 1 ? one : many);
}

// ---------------------------------------------------------------------------
// Charts.

struct Row {
  // The label, values and cells have to stay the first three fields in this order, as charts_of
  // builds the rows of the computer chart by position.
  std::string label;               // code page 437
  std::vector<uint64_t> values;    // one per series
  std::vector<std::string> cells;  // the further columns, code page 437
  // A size cell (report_size_text) keeps its exact bytes as its tip: the
  // cells' place and that count. -1 when the row has none.
  int size_cell = -1;
  uint64_t size_bytes = 0;
  // put_columns reads it to label a long series by years alone; -1 in the first row keeps a chart
  // to its ordinary labels.
  int month = -1;                  // in a series per month, the row's month
};

struct Chart {
  // Written into the page unescaped, as the id of the section and as the start of the drawing's
  // title id. It has to be plain, unique on the page, and a text that outlives the chart.
  const char* id;
  std::string title;
  bool horizontal = false;  // bars from a label column to the right
  bool ranked = false;      // the table numbers its rows
  std::string label_heading;
  // The place in this list picks the class s0 or s1, and the style sheet knows those two only. A
  // third series would need a rule there and a colour in each of its three palettes.
  std::vector<std::string> series;  // value headings; one bar each, stacked
  std::vector<std::string> extra_headings;
  std::vector<Row> rows;
  std::vector<std::string> notes;  // plain text under the title
  // Drawn only when the chart has no rows, so setting it for a missing database does no harm
  // otherwise.
  std::string empty = "Nothing to show.";
};

enum ChartShape {
  CHART_COLUMNS,      // a column per row over the row's label
  CHART_BARS,         // a bar per row to the right of its label
  CHART_RANKED_BARS,  // bars, and the table numbers its rows
};

Chart chart_of(const char* id, std::string title, ChartShape shape, std::string label_heading,
               std::vector<std::string> series, std::vector<std::string> extra_headings = {}) {
  Chart chart;
  chart.id = id;
  chart.title = std::move(title);
  chart.horizontal = shape != CHART_COLUMNS;
  chart.ranked = shape == CHART_RANKED_BARS;
  chart.label_heading = std::move(label_heading);
  chart.series = std::move(series);
  chart.extra_headings = std::move(extra_headings);
  return chart;
}

// The step of the value grid: 1, 2 or 5 times a power of ten, so that four
// steps or fewer reach `top`.
uint64_t grid_step(uint64_t top) {
  // A quarter of the top, rounded up. For 130 that is 33, and of 1, 2, 5, 10, 20 and 50 the last
  // is the first to reach it.
  const uint64_t wanted = (top + 3) / 4;
  for (uint64_t power = 1;; power *= 10)
    for (uint64_t times : {1, 2, 5})
      if (times * power >= wanted) return times * power;
}

struct Scale {
  uint64_t step;
  uint64_t ticks;
  uint64_t top;  // the value at the far end of the axis
};

// The axis ends at the lowest multiple of the step that the tallest row does not pass: with 130
// and a step of 50 that is 3 ticks and a top of 150.
Scale scale_of(const Chart& chart) {
  uint64_t largest = 0;
  for (const Row& row : chart.rows) {
    // The values of a row are stacked, so it is their sum that has to fit.
    uint64_t sum = 0;
    for (uint64_t v : row.values) sum += v;
    largest = std::max(largest, sum);
  }
  // Without this an empty chart, or one of zeros, would get a top of 0, and the drawing code
  // divides by it.
  if (largest == 0) largest = 1;
  Scale scale;
  scale.step = grid_step(largest);
  scale.ticks = (largest + scale.step - 1) / scale.step;
  scale.top = scale.ticks * scale.step;
  return scale;
}

std::string bar_tip(const Chart& chart, const Row& row, size_t series) {
  return escaped(row.label) + ", " + escaped(chart.series[series]) + ": " +
         number(row.values[series]);
}

// Leaves the element open; the caller writes the closing tag. The title names the drawing for
// screen readers through aria-labelledby, so its id is made from the chart's and differs from
// chart to chart.
void put_svg_open(std::string* out, const Chart& chart, int width, int height) {
  const std::string title_id = std::string(chart.id) + "-svg-title";
  // Inline in HTML an <svg> needs no namespace, and the page then holds
  // no address at all.
  *out += "<svg viewBox=\"0 0 " + std::to_string(width) + " " +
          std::to_string(height) + "\" width=\"" + std::to_string(width) + "\" height=\"" +
          std::to_string(height) + "\" role=\"img\" aria-labelledby=\"" + title_id +
          "\" data-series=\"" + std::to_string(chart.series.size()) + "\">\n<title id=\"" +
          title_id + "\">" + escaped(chart.title) + "</title>\n";
}

void put_legend(std::string* out, const Chart& chart, int right, int y) {
  // A single series needs no key, as the title and the table name it.
  if (chart.series.size() < 2) return;
  int x = right;
  // Runs from the last series to the first, since each key goes to the left of the one before. The
  // test reads s before lowering it, so the unsigned count ends cleanly after 0.
  for (size_t s = chart.series.size(); s-- > 0;) {
    // Room for the square, for the text at 8 units a letter and for a gap. With the right end at
    // 704, the key of Read starts at 704 - 60 = 644 and that of New at 644 - 52 = 592.
    x -= 12 + 8 * static_cast<int>(chart.series[s].size()) + 16;
    *out += "<rect class=\"key s" + std::to_string(s) + "\" x=\"" + std::to_string(x) + "\" y=\"" +
            std::to_string(y - 10) + "\" width=\"10\" height=\"10\"/><text x=\"" +
            std::to_string(x + 14) + "\" y=\"" + std::to_string(y) + "\">" +
            escaped(chart.series[s]) + "</text>\n";
  }
}

// The tip goes out as it comes, so it must be escaped already, as bar_tip returns it. A value of 0
// still gives a rectangle, one without extent.
void put_rect(std::string* out, size_t series, double x, double y, double width, double height,
              const std::string& tip) {
  *out += "<rect class=\"bar s" + std::to_string(series) + "\" x=\"" + coordinate(x) + "\" y=\"" +
          coordinate(y) + "\" width=\"" + coordinate(width) + "\" height=\"" + coordinate(height) +
          "\"><title>" + tip + "</title></rect>\n";
}

// Columns of values over a row of labels: the series per month, library,
// category.
void put_columns(std::string* out, const Chart& chart) {
  constexpr int WIDTH = 720, HEIGHT = 280, LEFT = 64, RIGHT = 16, TOP = 28, BOTTOM = 44;
  // The plot is 640 by 208 units, with its bottom edge at y = 236.
  constexpr double PLOT_W = WIDTH - LEFT - RIGHT, PLOT_H = HEIGHT - TOP - BOTTOM;
  const Scale scale = scale_of(chart);
  put_svg_open(out, chart, WIDTH, HEIGHT);
  put_legend(out, chart, WIDTH - RIGHT, 14);
  // Both ends are included, so 3 ticks draw four lines, that of 0 among them.
  for (uint64_t t = 0; t <= scale.ticks; ++t) {
    // SVG counts y downwards, so a value is taken off the bottom edge: 50 on an axis to 150 lies
    // at 236 - 208 / 3, written 166.7.
    const double y = TOP + PLOT_H -
                     PLOT_H * static_cast<double>(t * scale.step) / static_cast<double>(scale.top);
    *out += "<line class=\"grid\" x1=\"" + std::to_string(LEFT) + "\" x2=\"" +
            std::to_string(WIDTH - RIGHT) + "\" y1=\"" + coordinate(y) + "\" y2=\"" +
            coordinate(y) + "\"/><text class=\"tick\" x=\"" + std::to_string(LEFT - 6) + "\" y=\"" +
            coordinate(y + 4) + "\" text-anchor=\"end\">" + number(t * scale.step) + "</text>\n";
  }
  const size_t n = chart.rows.size();
  // Counts one slot at least, or an empty chart would divide by zero.
  const double slot = PLOT_W / static_cast<double>(std::max<size_t>(n, 1));
  // Gaps between columns while there is room for them; never wider than a
  // column of a month in a year's chart.
  const double bar = slot >= 4 ? std::min(slot * 0.75, 40.0) : slot;
  // A dozen labels at most: every k-th row, or over a long series of
  // months the years alone, at Januaries 1, 2, 5, 10 or 20 years apart.
  const size_t label_every = (n + 11) / 12;
  // The length is tested first, which also makes sure there is a first row to look at. Up to 36
  // months, three years, keep the ordinary labels.
  const bool by_years = n > 36 && chart.rows[0].month >= 0;
  // Each step is good for twelve labels a dozen months apart times the step: 144 months at 1, 288
  // at 2, 720 at 5. A series of 400 months therefore ends at 5.
  int year_step = 1;
  while (by_years && static_cast<size_t>(12 * year_step) * 12 < n)
    year_step = year_step == 1 ? 2 : year_step == 2 ? 5 : year_step * 2;
  // With no rows this loop is not entered, which also keeps a label_every of 0 from being divided
  // by.
  for (size_t i = 0; i < n; ++i) {
    const Row& row = chart.rows[i];
    // Centres the column in its slot: 12 rows have slots of 53.3 and columns of 40, so the first
    // begins at 64 + 6.7.
    const double x = LEFT + slot * static_cast<double>(i) + (slot - bar) / 2;
    // The foot of the next rectangle. It climbs by each height, so the series stack up with the
    // first at the bottom.
    double base = TOP + PLOT_H;
    for (size_t s = 0; s < row.values.size(); ++s) {
      const double h = PLOT_H * static_cast<double>(row.values[s]) / static_cast<double>(scale.top);
      put_rect(out, s, x, base - h, bar, h, bar_tip(chart, row, s));
      base -= h;
    }
    std::string label;
    if (by_years) {
      if (row.month % 12 == 0 && (row.month / 12) % year_step == 0)
        label = std::to_string(1900 + row.month / 12);
    } else if (i % label_every == 0) {
      // With 20 rows label_every is 2, and every second row is labelled.
      label = escaped(row.label);
    }
    if (!label.empty())
      *out += "<text class=\"label\" x=\"" + coordinate(x + bar / 2) + "\" y=\"" +
              std::to_string(TOP + static_cast<int>(PLOT_H) + 18) + "\" text-anchor=\"middle\">" +
              label + "</text>\n";
  }
  *out += "<line class=\"axis\" x1=\"" + std::to_string(LEFT) + "\" x2=\"" +
          std::to_string(WIDTH - RIGHT) + "\" y1=\"" + std::to_string(TOP + int(PLOT_H)) +
          "\" y2=\"" + std::to_string(TOP + int(PLOT_H)) + "\"/>\n";
  // An empty chart keeps its grid and axis, on a scale from 0 to 1, with this text across the
  // middle.
  if (n == 0)
    *out += "<text x=\"" + std::to_string(WIDTH / 2) + "\" y=\"" + std::to_string(HEIGHT / 2) +
            "\" text-anchor=\"middle\">" + escaped(chart.empty) + "</text>\n";
  *out += "</svg>\n";
}

// Bars to the right of their labels: the top lists and the computer types.
void put_bars(std::string* out, const Chart& chart) {
  // LABELS is where the bars begin, and VALUE_ROOM is kept free to the right of the longest
  // possible bar for its number. That leaves 388 units for the plot.
  constexpr int WIDTH = 720, ROW = 24, TOP = 24, BOTTOM = 24, LABELS = 260, VALUE_ROOM = 72;
  constexpr double PLOT_W = WIDTH - LABELS - VALUE_ROOM;
  const int n = static_cast<int>(chart.rows.size());
  // An empty chart gets the height of one row, where its text goes. Ten rows make 240, and a
  // drawing 288 units high.
  const int plot_h = std::max(n, 1) * ROW;
  const int height = TOP + plot_h + BOTTOM;
  const Scale scale = scale_of(chart);
  put_svg_open(out, chart, WIDTH, height);
  put_legend(out, chart, WIDTH - 16, 14);
  for (uint64_t t = 0; t <= scale.ticks; ++t) {
    const double x =
        LABELS + PLOT_W * static_cast<double>(t * scale.step) / static_cast<double>(scale.top);
    *out += "<line class=\"grid\" x1=\"" + coordinate(x) + "\" x2=\"" + coordinate(x) + "\" y1=\"" +
            std::to_string(TOP) + "\" y2=\"" + std::to_string(TOP + plot_h) +
            "\"/><text class=\"tick\" x=\"" + coordinate(x) + "\" y=\"" +
            std::to_string(height - 6) + "\" text-anchor=\"middle\">" + number(t * scale.step) +
            "</text>\n";
  }
  for (int i = 0; i < n; ++i) {
    const Row& row = chart.rows[static_cast<size_t>(i)];
    const int y = TOP + i * ROW;
    *out += "<text class=\"label\" x=\"" + std::to_string(LABELS - 8) + "\" y=\"" +
            std::to_string(y + 16) + "\" text-anchor=\"end\">" + escaped(row.label) + "</text>\n";
    // Runs on from one part of the bar to the next and ends where the number is written.
    double x = LABELS;
    uint64_t sum = 0;
    for (size_t s = 0; s < row.values.size(); ++s) {
      const double w = PLOT_W * static_cast<double>(row.values[s]) / static_cast<double>(scale.top);
      // A bar is 16 units high in a row of 24, with 4 free above and below.
      put_rect(out, s, x, y + 4, w, ROW - 8, bar_tip(chart, row, s));
      x += w;
      // The number beside the bar is the total of its parts; the value of each part is in its tip.
      sum += row.values[s];
    }
    *out += "<text class=\"value\" x=\"" + coordinate(x + 6) + "\" y=\"" + std::to_string(y + 16) +
            "\">" + number(sum) + "</text>\n";
  }
  if (n == 0)
    *out += "<text x=\"" + std::to_string(LABELS) + "\" y=\"" + std::to_string(TOP + 16) + "\">" +
            escaped(chart.empty) + "</text>\n";
  *out += "</svg>\n";
}

// Columns match by position alone: each row needs as many values as there are value headings and
// as many cells as there are extra headings, in the same order.
void put_table(std::string* out, const std::string& caption, bool ranked,
               const std::string& label_heading, const std::vector<std::string>& value_headings,
               const std::vector<std::string>& extra_headings, const std::vector<Row>& rows) {
  *out += "<div class=\"numbers\"><table>\n<caption>" + escaped(caption) + "</caption>\n";
  *out += "<thead><tr>";
  if (ranked) *out += "<th scope=\"col\" class=\"n\">#</th>";
  *out += "<th scope=\"col\">" + escaped(label_heading) + "</th>";
  for (const std::string& heading : value_headings)
    *out += "<th scope=\"col\" class=\"n\">" + escaped(heading) + "</th>";
  for (const std::string& heading : extra_headings)
    *out += "<th scope=\"col\">" + escaped(heading) + "</th>";
  *out += "</tr></thead>\n<tbody>\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    *out += "<tr>";
    // The rank is just the place of the row, so rows must arrive sorted, and equal values still
    // get different numbers.
    if (ranked) *out += "<td class=\"n\">" + number(i + 1) + "</td>";
    *out += "<th scope=\"row\">" + escaped(row.label) + "</th>";
    for (uint64_t value : row.values) *out += "<td class=\"n\">" + number(value) + "</td>";
    for (size_t c = 0; c < row.cells.size(); ++c) {
      const std::string& cell = row.cells[c];
      // A size such as 1.5 KB is rounded, so the exact count goes into the tip. A size_cell of -1
      // matches no column.
      if (static_cast<int>(c) == row.size_cell)
        *out += "<td class=\"n\" title=\"" + number(row.size_bytes) + " bytes\">" +
                escaped(cell) + "</td>";
      else
        *out += (is_number(cell) ? "<td class=\"n\">" : "<td>") + escaped(cell) + "</td>";
    }
    *out += "</tr>\n";
  }
  *out += "</tbody></table></div>\n";
}

void put_notes(std::string* out, const std::vector<std::string>& notes) {
  for (const std::string& note : notes) *out += "<p class=\"note\">" + escaped(note) + "</p>\n";
}

// The drawing and the table are made from the same rows, so they cannot disagree. The title serves
// as heading, as name of the drawing and as caption.
void put_chart(std::string* out, const Chart& chart) {
  *out += "<section class=\"chart\" id=\"" + std::string(chart.id) + "\">\n<h2>" +
          escaped(chart.title) + "</h2>\n";
  put_notes(out, chart.notes);
  *out += "<div class=\"pair\">\n";
  if (chart.horizontal)
    put_bars(out, chart);
  else
    put_columns(out, chart);
  put_table(out, chart.title, chart.ranked, chart.label_heading, chart.series, chart.extra_headings,
            chart.rows);
  *out += "</div>\n</section>\n";
}

// ---------------------------------------------------------------------------
// The charts of the figures.

std::string shown_name(const char* text, const char* none) {
  return text[0] == '\0' ? std::string(none) : std::string(text);
}

// value is the column that a chart draws; the cells follow in the order of FILE_COLUMNS.
Row file_row(const ReportFile& file, uint64_t value, int years_behind) {
  Row row;
  row.label = shown_name(file.file_name, "(no name)");
  row.values = {value};
  row.cells = {std::to_string(file.library), std::to_string(file.category),
               report_size_text(static_cast<uint64_t>(file.size)),
               date_or_none(file.upload_date, years_behind),
               shown_name(file.uploader, "(no name)")};
  // The place of the size among the cells above, counted from 0; it has to move with them.
  row.size_cell = 2;
  row.size_bytes = static_cast<uint64_t>(file.size);
  return row;
}

const std::vector<std::string> FILE_COLUMNS = {"Library", "Category", "Size", "Uploaded",
                                               "Uploaded by"};

// Serves the charts of libraries and categories, whose further headings are Files and Size in that
// order.
Row tally_row(std::string label, const ReportTally& tally) {
  Row row;
  row.label = std::move(label);
  row.values = {tally.downloads};
  row.cells = {number(tally.files), report_size_text(tally.bytes)};
  row.size_cell = 1;
  row.size_bytes = tally.bytes;
  return row;
}

Row caller_row(const ReportCaller& caller, ReportCallerRanking ranking, int years_behind) {
  Row row;
  row.label = shown_name(caller.name, "(no name)");
  // By logons, the cells are hours and last logon. By time, the bar counts minutes, and the cells
  // are the same time in hours, the logons and the last logon. The headings in charts_of follow
  // this.
  if (ranking == RANK_LOGONS) {
    row.values = {caller.logons};
    row.cells = {report_duration_text(caller.minutes)};
  } else {
    row.values = {caller.minutes};
    row.cells = {report_duration_text(caller.minutes), number(caller.logons)};
  }
  row.cells.push_back(date_or_none(caller.last_logon, years_behind));
  return row;
}

void month_rows(Chart* chart, const uint64_t* first_series, const uint64_t* second_series,
                int years_behind) {
  int first = -1, last = -1;
  report_month_span(first_series, &first, &last);
  int second_first, second_last;
  // second_first and second_last have no value until report_month_span sets them, and are read
  // only when it returns true.
  if (second_series != nullptr && report_month_span(second_series, &second_first, &second_last)) {
    // Covers both spans: new mail in months 1090 to 1094 and read mail in 1085 to 1092 give rows
    // for 1085 to 1094. A first of -1 means an empty first series and must not win the minimum.
    first = first < 0 ? second_first : std::min(first, second_first);
    last = std::max(last, second_last);
  }
  // Leaves the chart without rows, and put_columns then writes its empty text.
  if (first < 0) return;
  // Every month from the first to the last, so that a month without any
  // shows as one.
  for (int month = first; month <= last; ++month) {
    Row row;
    row.label = report_month_text(month, years_behind);
    row.month = month;
    row.values.push_back(first_series[month]);
    if (second_series != nullptr) row.values.push_back(second_series[month]);
    chart->rows.push_back(row);
  }
}

// Rows 0 to `last` of the tallies per category, those without files too.
void tally_rows(Chart* chart, const ReportTally* tallies, int last) {
  // last is a number that is shown itself, not a count of rows.
  for (int number_shown = 0; number_shown <= last; ++number_shown)
    chart->rows.push_back(tally_row(std::to_string(number_shown), tallies[number_shown]));
}

// Starts with a space so that it can follow a word directly, as in uploaded from 1991-03-01 on.
// Without a since day it is empty, which callers also use as the test.
std::string since_text(const ReportFigures& figures) {
  return figures.options.since == 0 ? ""
                                    : " from " +
                                          report_iso_date(figures.options.since,
                                                          figures.options.years_behind) +
                                          " on";
}

// Builds the charts in the order they take on the page. The figures must be complete by now: the
// ranked lists are sorted here from what the tallies kept, and the notes name options.top as their
// length, though fewer rows may follow.
std::vector<Chart> charts_of(const ReportFigures& figures) {
  std::vector<Chart> charts;
  const int top = figures.options.top;
  const std::string since = since_text(figures);
  const char* no_downloads = "The board has no downloads database.";

  Chart uploads =
      chart_of("uploads-per-month", "Uploads per month", CHART_COLUMNS, "Month", {"Uploads"});
  if (!figures.downloads_present) uploads.empty = no_downloads;
  month_rows(&uploads, figures.uploads_per_month, nullptr, figures.options.years_behind);
  // Without a since day undated files are in the totals and missing only from this chart. With one
  // they are left out altogether, and put_header counts them instead.
  if (figures.options.since == 0 && figures.files_no_date > 0)
    uploads.notes.push_back(plural(figures.files_no_date, "file has", "files have") +
                            " no upload date and no month here.");
  charts.push_back(uploads);

  // Bars, not columns: the libraries go by their names, which are too long
  // to stand under columns.
  Chart libraries = chart_of("downloads-by-library", "Downloads by library", CHART_BARS,
                             "Library", {"Downloads"}, {"Files", "Size"});
  // The host's own libraries are all shown, used or not, and after them those up to the highest
  // one with a file.
  if (figures.downloads_present)
    for (int library = 0;
         library <= std::max(REPORT_HOST_LIBRARIES - 1, figures.highest_library); ++library)
      libraries.rows.push_back(
          tally_row(report_library_name(figures, library), figures.by_library[library]));
  else
    libraries.empty = no_downloads;
  bool unnamed = false;
  // Searching back from position 0 matches at the start only, which is where report_library_name
  // puts this word for a library without a name.
  for (const Row& row : libraries.rows) unnamed = unnamed || row.label.rfind("Library ", 0) == 0;
  if (unnamed) libraries.notes.push_back("Libraries without a name in tarnex.dat go by number.");
  charts.push_back(libraries);

  Chart busiest = chart_of("busiest-libraries", "Busiest libraries", CHART_RANKED_BARS, "Library",
                           {"Downloads"}, {"Files", "Size"});
  // Libraries without files are not returned, so there may be fewer rows than the note says.
  for (int library : report_busiest_libraries(figures, top))
    busiest.rows.push_back(
        tally_row(report_library_name(figures, library), figures.by_library[library]));
  busiest.notes.push_back("The " + number(static_cast<uint64_t>(top)) +
                          " libraries with most downloads" +
                          (since.empty() ? "" : " of the files uploaded" + since) +
                          "; equal counts by number.");
  if (!figures.downloads_present) busiest.empty = no_downloads;
  charts.push_back(busiest);

  Chart categories = chart_of("downloads-by-category", "Downloads by category", CHART_COLUMNS,
                              "Category", {"Downloads"}, {"Files", "Size"});
  tally_rows(&categories, figures.by_category, figures.highest_category);
  if (!figures.downloads_present) categories.empty = no_downloads;
  charts.push_back(categories);

  Chart most = chart_of("most-downloaded", "Most downloaded files", CHART_RANKED_BARS, "File",
                        {"Downloads"}, FILE_COLUMNS);
  for (const ReportFile& file : report_top_ranked(figures.most_downloaded))
    most.rows.push_back(
        file_row(file, static_cast<uint64_t>(file.downloads), figures.options.years_behind));
  most.notes.push_back("The " + number(static_cast<uint64_t>(top)) + " most downloaded" +
                       (since.empty() ? "" : " of the files uploaded" + since) +
                       "; equal counts by file name.");
  if (!figures.downloads_present) most.empty = no_downloads;
  charts.push_back(most);

  Chart uploaders = chart_of("top-uploaders", "Busiest uploaders", CHART_RANKED_BARS, "Uploader",
                             {"Files"}, {"Downloads", "Size"});
  for (const ReportUploader& uploader : report_top_uploaders(figures, top)) {
    Row row;
    row.label = shown_name(uploader.name, "(no name)");
    row.values = {uploader.tally.files};
    row.cells = {number(uploader.tally.downloads), report_size_text(uploader.tally.bytes)};
    row.size_cell = 1;
    row.size_bytes = uploader.tally.bytes;
    uploaders.rows.push_back(row);
  }
  uploaders.notes.push_back("The " + number(static_cast<uint64_t>(top)) +
                            " with most files uploaded" + since +
                            "; names alike but for the case of their letters count as one.");
  // report_uploader_of had no entry left for these names. Their files are in the other charts and
  // in the header, so the sums of this table can fall short of those.
  if (figures.uploads_unranked > 0)
    uploaders.notes.push_back(plural(figures.uploads_unranked, "upload", "uploads") +
                              " by names past the first " + number(REPORT_UPLOADER_CAP) +
                              " are counted in the totals but not ranked here.");
  if (!figures.downloads_present) uploaders.empty = no_downloads;
  charts.push_back(uploaders);

  Chart mail = chart_of("mail-per-month", "Mail per month, new and read", CHART_COLUMNS, "Month",
                        {"New", "Read"});
  // New is the first series, so it takes class s0 and the foot of each column, with Read on top of
  // it; the headings above stand in the same order.
  month_rows(&mail, figures.new_per_month, figures.read_per_month, figures.options.years_behind);
  if (figures.options.since == 0 && figures.messages_no_date > 0)
    mail.notes.push_back(plural(figures.messages_no_date, "message has", "messages have") +
                         " no date and no month here.");
  if (!figures.mail_present) mail.empty = "The board has no e-mail database.";
  charts.push_back(mail);

  Chart logons = chart_of("accounts-by-last-logon", "Accounts by month of last logon",
                          CHART_COLUMNS, "Month", {"Accounts"});
  month_rows(&logons, figures.logons_per_month, nullptr, figures.options.years_behind);
  if (figures.options.since == 0 && figures.accounts_no_date > 0)
    logons.notes.push_back(plural(figures.accounts_no_date, "account has", "accounts have") +
                           " never logged on, or no date of it, and no month here.");
  if (!figures.accounts_present) logons.empty = "The board has no account database.";
  charts.push_back(logons);

  Chart created = chart_of("new-accounts-per-month", "New accounts per month", CHART_COLUMNS,
                           "Month", {"Accounts"});
  month_rows(&created, figures.created_per_month, nullptr, figures.options.years_behind);
  // Unlike the notes on missing dates above, this one holds with a since day too, because accounts
  // are filtered by their last logon and never by their creation.
  if (figures.accounts_no_creation > 0)
    created.notes.push_back(plural(figures.accounts_no_creation, "account has", "accounts have") +
                            " no creation date and no month here.");
  if (figures.options.since != 0)
    created.notes.push_back("Of the accounts last on" + since + ".");
  if (!figures.accounts_present) created.empty = "The board has no account database.";
  charts.push_back(created);

  Chart by_logons = chart_of("top-callers-by-logons", "Top callers by logons", CHART_RANKED_BARS,
                             "Caller", {"Logons"}, {"Hours on line", "Last on"});
  for (const ReportCaller& caller : report_callers_ranked(figures.by_logons))
    by_logons.rows.push_back(caller_row(caller, RANK_LOGONS, figures.options.years_behind));
  by_logons.notes.push_back("The " + number(static_cast<uint64_t>(top)) +
                            " accounts with most logons in all" +
                            (since.empty() ? "" : " of those last on" + since) +
                            "; equal counts by name.");
  if (!figures.accounts_present) by_logons.empty = "The board has no account database.";
  charts.push_back(by_logons);

  Chart by_time = chart_of("top-callers-by-time", "Top callers by time on line",
                           CHART_RANKED_BARS, "Caller", {"Minutes"},
                           {"Hours on line", "Logons", "Last on"});
  for (const ReportCaller& caller : report_callers_ranked(figures.by_time))
    by_time.rows.push_back(caller_row(caller, RANK_TIME, figures.options.years_behind));
  by_time.notes.push_back("The " + number(static_cast<uint64_t>(top)) +
                          " accounts with most time on line in all, which the host counts in "
                          "minutes" +
                          (since.empty() ? "" : ", of those last on" + since) +
                          "; equal times by name.");
  if (!figures.accounts_present) by_time.empty = "The board has no account database.";
  charts.push_back(by_time);

  Chart computers = chart_of("accounts-by-computer", "Accounts by computer type", CHART_BARS,
                             "Computer", {"Accounts"});
  // Each type gets its row, those without accounts too, so the chart keeps the same shape.
  if (figures.accounts_present)
    for (int type = 0; type < REPORT_COMPUTER_TYPES; ++type)
      computers.rows.push_back(
          {computer_type_name(static_cast<uint8_t>(type)), {figures.by_computer_type[type]}, {}});
  else
    computers.empty = "The board has no account database.";
  charts.push_back(computers);
  return charts;
}

// A list without a drawing. The files are ranked as top says, by date or by size, while the value
// column shows their downloads, so that column need not run in order.
void put_file_list(std::string* out, const char* id, const std::string& title,
                   const std::string& note, const ReportTopFiles& top, int years_behind) {
  std::vector<Row> rows;
  for (const ReportFile& file : report_top_ranked(top))
    rows.push_back(file_row(file, static_cast<uint64_t>(file.downloads), years_behind));
  *out +=
      "<section class=\"list\" id=\"" + std::string(id) + "\">\n<h2>" + escaped(title) + "</h2>\n";
  put_notes(out, {note});
  put_table(out, title, true, "File", {"Downloads"}, FILE_COLUMNS, rows);
  *out += "</section>\n";
}

// Escapes the name and the value itself, so callers pass both as plain text.
void put_figure(std::string* out, const char* name, const std::string& value) {
  *out += "<tr><th scope=\"row\">" + escaped(name) + "</th><td>" + escaped(value) + "</td></tr>\n";
}

// A first day of 0 means that widen_span was never called: no record with a date was taken.
std::string range(uint16_t first, uint16_t last, int years_behind) {
  if (first == 0) return "no dates";
  return report_iso_date(first, years_behind) + " to " + report_iso_date(last, years_behind);
}

void put_header(std::string* out, const ReportFigures& figures) {
  const int years_behind = figures.options.years_behind;
  *out += "<header>\n<h1>The board at a glance</h1>\n";
  const std::string made = report_made_text(figures);
  // The paragraph is written when either half is there, and the dot only between two halves.
  if (!figures.board.sysop_id.empty() || !made.empty()) {
    *out += "<p class=\"stamp\">";
    if (!figures.board.sysop_id.empty())
      *out += "Sysop <span id=\"sysop\">" + escaped(figures.board.sysop_id) + "</span>";
    if (!figures.board.sysop_id.empty() && !made.empty()) *out += " &middot; ";
    if (!made.empty()) *out += "Made <time id=\"made\">" + escaped(made) + "</time>";
    *out += "</p>\n";
  }
  if (years_behind > 0) {
    std::string note = clock_shift_note(years_behind);
    // The note opens a sentence here, so its first letter becomes a capital. This relies on
    // clock_shift_note giving a text that begins with a d.
    note[0] = 'D';
    *out += "<p class=\"note\" id=\"clock\">" + escaped(note) + ".</p>\n";
  }
  if (figures.options.since != 0)
    *out += "<p class=\"note\">Files uploaded, mail sent and accounts last on from " +
            report_iso_date(figures.options.since, years_behind) + " on.</p>\n";
  *out += "<table class=\"figures\">\n<caption>Figures</caption>\n<tbody>\n";
  // The present flags tell a board without the database from one whose database is empty, which
  // shows zeros.
  if (figures.downloads_present) {
    put_figure(out, "Files",
               number(figures.files) + " (" + report_size_text(figures.file_bytes) +
                   "), downloaded " + number(figures.file_downloads) + " times");
    put_figure(out, "Uploaded", range(figures.first_upload, figures.last_upload, years_behind));
  } else {
    put_figure(out, "Files", "no downloads database");
  }
  if (figures.mail_present) {
    // Read messages are the difference, which cannot fall below zero: report_tally_email counts a
    // new message in both.
    put_figure(out, "Messages",
               number(figures.messages) + ", " + number(figures.messages_new) + " new and " +
                   number(figures.messages - figures.messages_new) + " read");
    put_figure(out, "Sent", range(figures.first_sent, figures.last_sent, years_behind));
  } else {
    put_figure(out, "Messages", "no e-mail database");
  }
  if (figures.accounts_present) {
    put_figure(out, "Accounts", number(figures.accounts));
    put_figure(out, "Logons",
               number(figures.logons) + ", " + report_duration_text(figures.minutes_on_line) +
                   " hours on line");
    put_figure(out, "Last logons", range(figures.first_logon, figures.last_logon, years_behind));
    put_figure(out, "Created", range(figures.first_created, figures.last_created, years_behind));
  } else {
    put_figure(out, "Accounts", "no account database");
  }
  *out += "</tbody></table>\n";
  std::vector<std::string> notes;
  // Without a since day nothing is left out: undated records are kept, and none counts as older.
  if (figures.options.since != 0) {
    const uint64_t older = figures.files_older + figures.messages_older + figures.accounts_older;
    const uint64_t undated =
        figures.files_no_date + figures.messages_no_date + figures.accounts_no_date;
    notes.push_back("Left out as older: " + number(older) +
                    "; left out with no date: " + number(undated) + ".");
  }
  if (figures.negative_downloads > 0)
    notes.push_back(plural(figures.negative_downloads, "file has", "files have") +
                    " a download count below zero, counted as 0.");
  put_notes(out, notes);
  *out += "</header>\n";
}

// Light or dark as the reader's setting says, and always dark ink on white
// paper in print, where the lists are shown whole and a chart is not split
// from its table where that can be helped.
const char STYLE[] =
    ":root{color-scheme:light dark;--ink:#1a202c;--muted:#4a5568;--line:#e2e8f0;"
    "--paper:#fff;--axis:#a0aec0;--s0:#2b6cb0;--s1:#dd6b20}\n"
    "@media (prefers-color-scheme:dark){:root{--ink:#e2e8f0;--muted:#a0aec0;--line:#2d3748;"
    "--paper:#171923;--axis:#718096;--s0:#63b3ed;--s1:#f6ad55}}\n"
    "body{font-family:system-ui,sans-serif;color:var(--ink);background:var(--paper);"
    "max-width:1240px;margin:0 auto;padding:1rem 1.5rem}\n"
    "h1{font-size:1.6rem;margin:.5rem 0}h2{font-size:1.2rem;margin:.4rem 0}\n"
    ".stamp{margin:.2rem 0 .6rem}\n"
    "section{border-top:1px solid var(--line);padding:.6rem 0 1.2rem}\n"
    ".pair{display:flex;flex-wrap:wrap;gap:1.5rem;align-items:flex-start}\n"
    ".pair svg{flex:1 1 480px;max-width:720px;height:auto}\n"
    ".numbers{flex:0 1 auto;max-height:24rem;overflow:auto}\n"
    "table{border-collapse:collapse;font-size:.9rem}\n"
    "th,td{padding:.15rem .6rem;text-align:left;border-bottom:1px solid var(--line)}\n"
    "thead th{position:sticky;top:0;background:var(--paper)}\n"
    ".n{text-align:right;font-variant-numeric:tabular-nums}\n"
    "caption{text-align:left;font-weight:600;padding:.2rem 0}\n"
    ".note{color:var(--muted);margin:.2rem 0}\n"
    "svg text{font:11px system-ui,sans-serif;fill:var(--muted)}\n"
    "svg .label{fill:var(--ink)}\n"
    ".grid{stroke:var(--line)}.axis{stroke:var(--axis)}\n"
    ".s0{fill:var(--s0)}.s1{fill:var(--s1)}\n"
    "@media print{:root{--ink:#000;--muted:#333;--line:#bbb;--paper:#fff;--axis:#666;"
    "--s0:#2b6cb0;--s1:#dd6b20}\n"
    "@page{margin:14mm}\n"
    "body{max-width:none;padding:0;font-size:10pt}\n"
    "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}\n"
    ".numbers{max-height:none;overflow:visible}\n"
    "thead th{position:static}\n"
    "section,tr{break-inside:avoid}h2{break-after:avoid}\n"
    ".pair svg{max-width:100%}}\n";

}  // namespace

// Puts the page together front to back in one string: the header, the charts, then the two lists
// that have no drawing. It only reads the figures, so the tallying has to be finished before.
std::string report_html(const ReportFigures& figures) {
  std::string out;
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>The board at a glance</title>\n<style>\n";
  // Goes in unescaped, since HTML does not resolve references inside a style element.
  out += STYLE;
  out += "</style>\n</head>\n<body>\n";
  put_header(&out, figures);
  out += "<main>\n";
  for (const Chart& chart : charts_of(figures)) put_chart(&out, chart);
  const std::string since = since_text(figures);
  put_file_list(&out, "newest-files", "Newest files",
                "The " + std::to_string(figures.options.top) +
                    " last uploaded; files without an upload date are not among them.",
                figures.newest, figures.options.years_behind);
  put_file_list(&out, "largest-files", "Largest files",
                "The " + std::to_string(figures.options.top) + " largest" +
                    (since.empty() ? "" : " of the files uploaded" + since) + ".",
                figures.largest, figures.options.years_behind);
  out +=
      "</main>\n<footer><p class=\"note\">Made by quorin report.</p></footer>\n"
      "</body>\n</html>\n";
  return out;
}
