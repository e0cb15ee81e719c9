/*
 * Checks how quorin.toml is parsed and read, and how the board check reports it. A table of texts
 * goes straight to board_settings_parse with no file involved; the fixture tests then put a file,
 * a directory or nothing at that path and go through board_settings_read and the check subcommand.
 * Messages in the suite's own words are compared whole and the TOML parser's only by their
 * beginning, so rewording a refusal means changing these tables too.
 */
#include "tools/quorin/board_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "store/record/testing/record_fixture.h"
#include "tools/quorin/quorin.h"
#include "tools/quorin/testing/board_fixture.h"
#include "tools/quorin/testing/report_fixture.h"

namespace {

// One text and what parsing it must give: `years_behind` is compared only for a taken text,
// `problem` only for a refused one. A `problem` that ends in a colon or holds "not TOML" is the
// beginning of the message, not all of it.
struct SettingsCase {
  const char* what;
  const char* text;
  BoardSettingsOutcome outcome;
  int years_behind;     // when taken
  const char* problem;  // the whole line when refused
};

const SettingsCase SETTINGS_CASES[] = {
    {"empty", "", SETTINGS_TAKEN, 0, ""},
    {"only a comment", "# the clock is right\n", SETTINGS_TAKEN, 0, ""},
    {"an empty clock table", "[clock]\n", SETTINGS_TAKEN, 0, ""},
    {"no shift", "[clock]\nyears_behind = 0\n", SETTINGS_TAKEN, 0, ""},
    {"28 years", "[clock]\nyears_behind = 28\n", SETTINGS_TAKEN, 28, ""},
    {"the most", "[clock]\nyears_behind = 56  # two weekday cycles\n", SETTINGS_TAKEN, 56, ""},
    {"a dotted key", "clock.years_behind = 4\n", SETTINGS_TAKEN, 4, ""},
    {"an inline table", "clock = { years_behind = 8 }\n", SETTINGS_TAKEN, 8, ""},
    // Values that are not whole leap cycles, or not numbers.
    {"not a multiple of four", "[clock]\nyears_behind = 30\n", SETTINGS_REFUSED, 0,
     "quorin.toml:2: clock.years_behind must be a multiple of 4 from 0 to 56 (whole leap "
     "cycles), not 30"},
    {"too many", "\n[clock]\nyears_behind = 60\n", SETTINGS_REFUSED, 0,
     "quorin.toml:3: clock.years_behind must be a multiple of 4 from 0 to 56 (whole leap "
     "cycles), not 60"},
    {"negative", "[clock]\nyears_behind = -28\n", SETTINGS_REFUSED, 0,
     "quorin.toml:2: clock.years_behind must be a multiple of 4 from 0 to 56 (whole leap "
     "cycles), not -28"},
    {"a text", "[clock]\nyears_behind = \"28\"\n", SETTINGS_REFUSED, 0,
     "quorin.toml:2: clock.years_behind must be a multiple of 4 from 0 to 56 (whole leap "
     "cycles), not a text"},
    {"a fraction", "[clock]\nyears_behind = 28.0\n", SETTINGS_REFUSED, 0,
     "quorin.toml:2: clock.years_behind must be a multiple of 4 from 0 to 56 (whole leap "
     "cycles), not a number with a fraction"},
    {"clock not a table", "clock = 28\n", SETTINGS_REFUSED, 0,
     "quorin.toml:1: clock must be a table ([clock] and its settings below it), not 28"},
    // Unknown keys, each with the nearest known one.
    {"a misspelt key", "[clock]\nyears_behnd = 28\n", SETTINGS_REFUSED, 0,
     "quorin.toml:2: unknown key clock.years_behnd: did you mean clock.years_behind?"},
    {"a misspelt table", "[clocks]\nyears_behind = 28\n", SETTINGS_REFUSED, 0,
     "quorin.toml:1: unknown key clocks: did you mean clock?"},
    {"the key outside its table", "years_behind = 28\n", SETTINGS_REFUSED, 0,
     "quorin.toml:1: unknown key years_behind: did you mean clock.years_behind?"},
    {"a key after a good one", "[clock]\nyears_behind = 28\nzone = \"UTC\"\n", SETTINGS_REFUSED,
     0, "quorin.toml:3: unknown key clock.zone: did you mean clock?"},
    // Not TOML: the parser's line and column.
    {"an unclosed table header", "[clock\nyears_behind = 28\n", SETTINGS_REFUSED, 0,
     "quorin.toml:1:7: not TOML: "},
    {"a key given twice", "[clock]\nyears_behind = 28\nyears_behind = 32\n", SETTINGS_REFUSED,
     0, "quorin.toml:3:"},
    {"no value", "[clock]\nyears_behind =\n", SETTINGS_REFUSED, 0, "quorin.toml:2:"},
};

TEST(BoardSettings, ParsedAndCheckedAsTheSysopWroteThem) {
  for (const SettingsCase& c : SETTINGS_CASES) {
    SCOPED_TRACE(c.what);
    BoardSettings settings;
    // No accepted text can give 99, which is over 56 and not a multiple of 4. It also shows that a
    // taken text without the key sets the field back to 0 instead of leaving it.
    settings.years_behind = 99;  // a refusal leaves it
    std::string problem;
    EXPECT_EQ(board_settings_parse(c.text, "quorin.toml", &settings, &problem), c.outcome)
        << problem;
    if (c.outcome == SETTINGS_TAKEN) {
      EXPECT_TRUE(settings.present);
      EXPECT_EQ(settings.years_behind, c.years_behind);
      continue;
    }
    EXPECT_EQ(settings.years_behind, 99);
    // The parser's own words follow its line and column; every other
    // refusal is the whole line.
    const std::string expected = c.problem;
    // back() needs a non-empty string, so a refused row must have a `problem`.
    if (expected.find("not TOML") != std::string::npos || expected.back() == ':') {
      EXPECT_EQ(problem.rfind(expected, 0), 0u) << problem;
      // The rows for a repeated key and a missing value expect only path and line, so this is what
      // shows that the parser refused them and not the checks on keys and values.
      EXPECT_NE(problem.find("not TOML: "), std::string::npos) << problem;
    } else {
      EXPECT_EQ(problem, expected);
    }
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
  }
}

class BoardSettingsFileTest : public BoardTest {};

TEST_F(BoardSettingsFileTest, NoFileIsNoShiftAndAFileThatCannotBeReadIsSaid) {
  BoardSettings settings;
  // Stands for a value from earlier use: with no file, the reader must put back the defaults and
  // not just leave the structure alone.
  settings.years_behind = 28;
  std::string problem;
  EXPECT_EQ(board_settings_read("quorin.toml", &settings, &problem), SETTINGS_TAKEN);
  EXPECT_FALSE(settings.present);
  EXPECT_EQ(settings.years_behind, 0);

  ASSERT_TRUE(write_text("quorin.toml", "[clock]\nyears_behind = 28\n"));
  EXPECT_EQ(board_settings_read("quorin.toml", &settings, &problem), SETTINGS_TAKEN);
  EXPECT_TRUE(settings.present);
  EXPECT_EQ(settings.years_behind, 28);
  ASSERT_EQ(unlink("quorin.toml"), 0);

  // A directory in the file's place is there but cannot be read as a file, and that holds for root
  // too, whom permission bits would not stop.
  ASSERT_EQ(mkdir("quorin.toml", 0777), 0);
  EXPECT_EQ(board_settings_read("quorin.toml", &settings, &problem), SETTINGS_UNREADABLE);
  EXPECT_EQ(problem.rfind("cannot read quorin.toml: ", 0), 0u) << problem;
  ASSERT_EQ(rmdir("quorin.toml"), 0);
}

// quorin check with no arguments checks the setting file beside the
// databases: one line for it, and its outcome in the exit status.
TEST_F(BoardSettingsFileTest, TheBoardCheckValidatesTheFile) {
  // The database is sound, so a status of 1 below comes from the setting file: the check returns
  // the greater of the two outcomes.
  ASSERT_TRUE(fixture_write_database("dload", report_known_downloads()));
  const struct {
    const char* text;  // null: no file
    int status;
    const char* first_line;
  } cases[] = {
      {nullptr, 0, "dload: sound"},
      {"[clock]\nyears_behind = 28\n", 0,
       "quorin.toml: sound: clock.years_behind = 28, so quorin's dates are the stored ones plus "
       "28 years"},
      {"[clock]\nyears_behind = 0\n", 0, "quorin.toml: sound: the clock is not set back"},
      {"[clock]\nyears_behnd = 28\n", 1,
       "quorin.toml:2: unknown key clock.years_behnd: did you mean clock.years_behind?"},
      {"[clock]\nyears_behind = 27\n", 1,
       "quorin.toml:2: clock.years_behind must be a multiple of 4 from 0 to 56 (whole leap "
       "cycles), not 27"},
      {"[clock\n", 1, "quorin.toml:1:7: not TOML: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(no file)");
    // The first row has no file to remove, so the result is not looked at.
    unlink("quorin.toml");
    if (c.text != nullptr) {
      ASSERT_TRUE(write_text("quorin.toml", c.text));
    }
    EXPECT_EQ(quorin({"check"}), c.status) << output_ << errors_;
    EXPECT_EQ(output_.rfind(c.first_line, 0), 0u) << output_;
    EXPECT_NE(output_.find("dload: sound"), std::string::npos) << output_;
    // A check of one database leaves the setting file alone.
    EXPECT_EQ(quorin({"check", "dload"}), 0) << output_;
    EXPECT_EQ(output_.find("quorin.toml"), std::string::npos) << output_;
  }
}

}  // namespace
