// The fast reader of export lines against the general JSON parser: what it
// takes, the parser takes with the same members in the same order and the
// same values; what it leaves, it leaves whole.
#include "tools/quorin/json_object_line.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The general parser's reading of a line in the fast reader's terms, or
// "" when it refuses the line; names given twice are told apart, as the
// import does.
std::string by_parser(const std::string& line) {
  // The parsed object holds one value per name, so a repeated name has to be caught during
  // parsing.
  bool twice = false;
  // One set for each object still open: in {"a":1,"raw":{"a":2}} the two names fall in different
  // sets and do not count as repeated.
  std::vector<std::set<std::string>> names;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) names.emplace_back();
    if (event == Event::object_end && !names.empty()) names.pop_back();
    // At a key event `parsed` holds the name itself, and insert's second is false when the
    // innermost object already had it.
    if (event == Event::key && !names.empty() && !names.back().insert(parsed.get<std::string>()).second)
      twice = true;
    // True keeps the value; the callback only watches and drops nothing.
    return true;
  };
  // With exceptions off, a text that is not JSON comes back as a discarded value, tested next.
  const nlohmann::json object = nlohmann::json::parse(line, watch, false);
  if (object.is_discarded() || twice || !object.is_object()) return "";
  std::string out = "object\n";
  auto value_text = [](const nlohmann::json& value) -> std::string {
    if (value.is_null()) return "null";
    // True for unsigned numbers as well, so 5 and -5 are both written as "int".
    if (value.is_number_integer()) return "int " + std::to_string(value.get<int64_t>());
    if (value.is_string()) return "text " + value.get<std::string>();
    // by_reader never writes this word, so a fraction, a boolean or an array that the reader took
    // would show up as a difference.
    return "other";
  };
  // nlohmann::json keeps an object's members sorted by name, the order by_reader has to reproduce
  // through `order`.
  for (auto member = object.begin(); member != object.end(); ++member) {
    out += "[" + member.key() + "] ";
    if (member.value().is_object()) {
      out += "object {";
      for (auto inner = member.value().begin(); inner != member.value().end(); ++inner)
        out += "[" + inner.key() + "] " + value_text(inner.value()) + ";";
      out += "}";
    } else {
      out += value_text(member.value());
    }
    out += "\n";
  }
  return out;
}

// Must spell each kind exactly as by_parser does, since the two strings are compared whole:
// {"k":1} gives "object {[k] int 1;}" in both.
std::string member_text(const JsonMember& member) {
  switch (member.kind) {
    case JSON_MEMBER_NULL: return "null";
    case JSON_MEMBER_INTEGER: return "int " + std::to_string(member.integer);
    case JSON_MEMBER_TEXT: return "text " + member.text;
    case JSON_MEMBER_OBJECT: break;
  }
  std::string out = "object {";
  for (const JsonMember& inner : member.members) out += "[" + inner.name + "] " + member_text(inner) + ";";
  return out + "}";
}

std::string by_reader(const JsonObjectLine& object) {
  std::string out = "object\n";
  // Stops at `count`, because a reused object may hold members of an earlier, longer line beyond
  // it.
  for (size_t i = 0; i < object.count; ++i) {
    const JsonMember& member = object.members[object.order[i]];
    out += "[" + member.name + "] " + member_text(member) + "\n";
  }
  return out;
}

TEST(JsonObjectLine, TakesTheExportsFormAsTheParserDoes) {
  const std::vector<std::string> lines = {
      R"({"position":0,"record_length":866,"file_name":"ANSI0.EXE","extra":"","description":"a\rb"})",
      R"({})",
      "  {  \"b\" : 1 ,\t\"a\" : null }  \r",
      R"({"zeta":-0,"Alpha":-123456789012345678,"alpha":123456789012345678})",
      R"({"t":"quote \" backslash \\ slash \/ \b\f\n\r\t end"})",
      R"({"u":"\u0041\u00e9\u20AC\u0000\u001f"})",
      "{\"cp\":\"\xC3\xA9 \xE2\x94\x80 \xF0\x9F\x98\x80 \xEF\xBF\xBF \xED\x9F\xBF\"}",
      R"({"raw":{"index_key":"ABC","beyond_layout":"00FF","day":12},"n":1})",
      R"({"raw":{}})",
      R"({"\u0070osition":5})",
      "{\"a\":\"\x7F\"}",
      R"({"c":1,"b":2,"a":3})",
      R"({"a":1,"c":2,"b":3})",
      R"({"a":1,"b":2,"c":3})",
  };
  // Keeps its order from one line to the next. The last three lines each have three members but
  // sort differently: c,b,a leaves the order 2,1,0, which read on a,c,b gives b,c,a, so it must be
  // sorted again to 0,2,1.
  JsonObjectLine reused;  // as the import reads line after line
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::string expected = by_parser(line);
    // Even {} gives "object" and a line break, so an empty string can only mean a refusal.
    ASSERT_FALSE(expected.empty());
    JsonObjectLine object;
    ASSERT_TRUE(json_object_line_read(line, &object));
    EXPECT_EQ(by_reader(object), expected);
    ASSERT_TRUE(json_object_line_read(line, &reused));
    EXPECT_EQ(by_reader(reused), expected);
  }
}

// Some of these lines are valid JSON, such as the one with 1.5 or the one with true; the reader
// must refuse them all the same.
TEST(JsonObjectLine, LeavesEverythingElseToTheParser) {
  const std::vector<std::string> lines = {
      "", "   ", "[]", "1", "\"text\"", "null", "{", "{\"a\":1", "{\"a\":1,}", "{\"a\" 1}",
      "{\"a\":1} x", "{\"a\":1}{}", "{a:1}", "{\"a\":'x'}",
      "{\"a\":1.5}", "{\"a\":1e3}", "{\"a\":1E3}", "{\"a\":01}", "{\"a\":-01}", "{\"a\":-}",
      "{\"a\":+1}", "{\"a\":1234567890123456789}", "{\"a\":true}", "{\"a\":false}",
      "{\"a\":[1]}", "{\"a\":nul}", "{\"a\":nulll}",
      "{\"a\":1,\"a\":2}", "{\"raw\":{\"k\":1,\"k\":2}}", "{\"raw\":{\"k\":{}}}",
      "{\"a\":\"\\ud83d\\ude00\"}", "{\"a\":\"\\ud83d\"}", "{\"a\":\"\\u12\"}", "{\"a\":\"\\x41\"}",
      "{\"a\":\"tab\tinside\"}", "{\"a\":\"new\nline\"}", "{\"a\":\"open}",
      "{\"a\":\"\xC0\xAF\"}", "{\"a\":\"\xE0\x80\xAF\"}", "{\"a\":\"\xED\xA0\x80\"}",
      "{\"a\":\"\xF4\x90\x80\x80\"}", "{\"a\":\"\xF5\x80\x80\x80\"}", "{\"a\":\"\x80\"}",
      "{\"a\":\"\xC3\"}", "\xEF\xBB\xBF{\"a\":1}",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    JsonObjectLine object;
    EXPECT_FALSE(json_object_line_read(line, &object));
    // Holds also when the fault comes late, as in {"a":1} x, where a member was already read: the
    // count is set only on success.
    EXPECT_EQ(object.count, 0u);
  }
}

// Lines made of the export's pieces and of pieces it never writes, cut and
// changed at random: whatever the reader takes, the parser takes alike.
TEST(JsonObjectLine, AgreesWithTheParserOnLinesChangedAtRandom) {
  const std::vector<std::string> pieces = {
      "{", "}", ",", ":", " ", "\"a\"", "\"b\"", "\"raw\"", "\"\\u00e9\"", "\"x\\\"y\"", "0", "-7",
      "42", "1.5", "null", "true", "{\"k\":1}", "\"\xC3\xA9\"", "\"\xC3\"", "\\", "\"\"", "e", "\t"};
  // A fixed seed, and plain remainders instead of library distributions, give the same lines on
  // every run, so a failure can be repeated.
  std::mt19937 random(20261231);
  JsonObjectLine object;  // reused, as the import reuses it
  int taken = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line = "{\"a\":1,\"b\":\"t\",\"raw\":{\"k\":\"v\"}}";
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int c = 0; c < changes; ++c) {
      // May equal the line's size, so that an insertion can append; erasing and overwriting need a
      // byte there and test for it. The added 1 also keeps the divisor above zero if the line
      // becomes empty.
      const size_t at = random() % (line.size() + 1);
      switch (random() % 3) {
        case 0: line.insert(at, pieces[random() % pieces.size()]); break;
        case 1: if (at < line.size()) line.erase(at, 1 + random() % 3); break;
        case 2: if (at < line.size()) line[at] = static_cast<char>(random() % 256); break;
      }
    }
    SCOPED_TRACE(line);
    // A refusal proves nothing here, since the reader may leave valid JSON to the parser; only
    // lines it takes are compared.
    if (!json_object_line_read(line, &object)) continue;
    ++taken;
    const std::string expected = by_parser(line);
    ASSERT_FALSE(expected.empty()) << "taken, but the parser refuses it";
    ASSERT_EQ(by_reader(object), expected);
  }
  // Without this, a reader that refused nearly every line would pass, as the comparisons above
  // would hardly run.
  EXPECT_GT(taken, 1000) << "too few lines were taken to compare";
}

}  // namespace
