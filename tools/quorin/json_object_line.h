// One line of JSON Lines read without building a document, when it has
// the form quorin export writes: one object whose members are texts, whole
// numbers, null, or objects of those (raw). Anything else is left to the
// general parser, which also tells why a line is not JSON: a line this
// reader takes, the general parser takes with the same members and values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum JsonMemberKind : uint8_t { JSON_MEMBER_NULL, JSON_MEMBER_INTEGER, JSON_MEMBER_TEXT, JSON_MEMBER_OBJECT };

struct JsonMember {
  std::string name;  // decoded, UTF-8
  JsonMemberKind kind = JSON_MEMBER_NULL;
  int64_t integer = 0;
  std::string text;                  // decoded, UTF-8
  std::vector<JsonMember> members;   // of an object, in the order of their names
};

// The members of a line's object as the line gives them, and `order`, the
// same in the order of their names (bytes compared) as the general parser
// keeps an object. The members past `count` are kept only for their
// memory, reused by the next line; so is the order, which lines that name
// their members alike (as an export's do) need not sort again.
struct JsonObjectLine {
  std::vector<JsonMember> members;
  size_t count = 0;
  std::vector<uint16_t> order;  // `count` numbers of members
};

// Reads `line` into `object`: true when it is one such object and nothing
// but blanks around it; false for anything else (not JSON, a name given
// twice in one object, true or false, an array, an object within an object
// within the line's, a number with a fraction or an exponent or of more
// than 18 digits, an escaped surrogate), which the general parser is to
// read.
bool json_object_line_read(std::string_view line, JsonObjectLine* object);
