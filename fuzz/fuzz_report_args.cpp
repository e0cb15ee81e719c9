// quorin report's reading of its command line, by quorin's table and then
// by the subcommand, and of a --since date, over arbitrary words. The
// input is the words, separated by zero bytes; the
// first word is also read alone as a date, on a clock that is right and on
// ones 28 and 56 years behind. Both readings are checked against readings
// of their own made here from the usage text: a date is month/day/year or
// year-month-day of 1 to 9 digits each, a month/day/year year below 1000
// counting from 1900 (year-first: four digits), the day within its month
// (every fourth year from 1900 a leap year, as the host's calendar has
// it); taken back the years the clock is behind it must fall from 1
// January 1900, day 1, to 4 June 2079, day 65535; a day taken comes back
// from its year-month-day form.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/quorin/quorin.h"
#include "tools/quorin/report.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

constexpr size_t WORDS_MOST = 12;

// Three runs of 1 to 9 digits with `separator` between them and nothing
// else.
bool three_numbers(const std::string& text, char separator, long numbers[3]) {
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    size_t digits = 0;
    long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + (text[at++] - '0');
      if (++digits > 9) return false;
    }
    if (digits == 0) return false;
    numbers[i] = value;
    if (i < 2 && (at >= text.size() || text[at++] != separator)) return false;
  }
  return at == text.size();
}

uint16_t expected_day(const std::string& text, int years_behind) {
  long n[3];
  long year, month, day;
  if (three_numbers(text, '-', n)) {
    year = n[0], month = n[1], day = n[2];
    if (year < 1900) return 0;
  } else if (three_numbers(text, '/', n)) {
    month = n[0], day = n[1], year = n[2];
    if (year < 1000) year += 1900;
  } else {
    return 0;
  }
  year -= 1900 + years_behind;  // the stored year, counted from 1900
  if (year < 0 || year > 179 || month < 1 || month > 12) return 0;
  static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const auto leap = [](long y) { return y % 4 == 0; };  // 1900 counts, 2000 is one
  const long in_month = DAYS[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (day < 1 || day > in_month) return 0;
  long number = day;
  for (long y = 0; y < year; ++y) number += leap(y) ? 366 : 365;
  for (long m = 1; m < month; ++m) number += DAYS[m - 1] + (m == 2 && leap(year) ? 1 : 0);
  return number > 65535 ? 0 : static_cast<uint16_t>(number);
}

// The options that the words give, or false for words refused; *help when
// they ask for the usage instead. Before a word "--", an option's value is
// the next word, whatever it looks like, or what follows its "=" (empty is
// none), and the last one given counts; a flag takes none. After it, any
// word is an operand, which report takes none of.
bool expected_options(const std::vector<std::string>& words, ReportOptions* options, bool* help) {
  *help = false;
  const auto end_of_options = std::find(words.begin() + 1, words.end(), std::string("--"));
  if (end_of_options != words.end() && end_of_options + 1 != words.end()) return false;
  const std::vector<std::string> given(words.begin() + 1, end_of_options);
  std::map<std::string, std::string> values;
  for (size_t at = 0; at < given.size(); ++at) {
    const std::string& word = given[at];
    bool is_value_option = false;
    for (const char* name : {"--output", "--top", "--since"}) {
      if (word == name) {
        if (at + 1 >= given.size()) return false;
        values[name] = given[++at];
        is_value_option = true;
      } else if (word.rfind(std::string(name) + "=", 0) == 0) {
        values[name] = word.substr(std::strlen(name) + 1);
        if (values[name].empty()) return false;
        is_value_option = true;
      }
    }
    if (is_value_option) continue;
    if (word == "--ansi") {
      options->ansi = true;
    } else if (word == "-h" || word == "--help") {
      *help = true;
    } else if (word != "--quiet" && word != "--json") {
      return false;
    }
  }
  if (values.count("--output") != 0) {
    if (values["--output"].empty()) return false;
    options->output_dir = values["--output"];
  }
  if (values.count("--top") != 0) {
    // As strtol reads a number: blanks and a sign may come first.
    const std::string& value = values["--top"];
    char* end = nullptr;
    errno = 0;
    const long top = std::strtol(value.c_str(), &end, 10);
    if (errno != 0 || end == value.c_str() || *end != '\0' || top < 1 || top > 100) return false;
    options->top = static_cast<int>(top);
  }
  if (values.count("--since") != 0) {
    options->since = expected_day(values["--since"], 0);
    if (options->since == 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_quiet_stderr(argc, argv);  // every refused command line says why
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = {"report"};
  const char* text = reinterpret_cast<const char*>(data);
  for (size_t at = 0; at <= size && words.size() <= WORDS_MOST;) {
    const size_t length = strnlen(text + at, size - at);
    words.emplace_back(text + at, length);
    at += length + 1;
  }

  for (int behind : {0, 28, 56}) {
    uint16_t day = 0;
    const bool taken = report_parse_date(words[1].c_str(), behind, &day) == 1;
    check(day == (taken ? expected_day(words[1], behind) : 0));
    check(taken == (expected_day(words[1], behind) != 0));
    uint16_t back = 0;
    if (taken)
      check(report_parse_date(report_iso_date(day, behind).c_str(), behind, &back) == 1 &&
            back == day);
  }

  ReportOptions options, expected;
  bool expected_help = false;
  const bool expected_taken = expected_options(words, &expected, &expected_help);
  CommandLine line;
  bool help = false;
  const bool read = quorin_read_command_line(*quorin_find_command("report"),
                                             std::vector<std::string>(words.begin() + 1, words.end()),
                                             &line, &help) == QUORIN_DONE;
  if (read && help) {
    // The usage, and nothing else: the words are not read further.
    check(expected_help || !expected_taken);
    return 0;
  }
  const bool taken = read && report_parse_arguments(line, &options);
  check(taken == (expected_taken && !expected_help));
  if (!taken) return 0;
  check(options.output_dir == expected.output_dir && options.top == expected.top &&
        options.since == expected.since && options.ansi == expected.ansi);
  return 0;
}
