#include "tools/quorin/json_object_line.h"

#include <algorithm>
#include <cstring>

namespace {

struct Cursor {
  const unsigned char* at;
  const unsigned char* end;
};

bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_blanks(Cursor* in) {
  while (in->at < in->end && blank(*in->at)) ++in->at;
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The length of the well-formed UTF-8 sequence at `at` (Unicode's table of
// well-formed byte sequences: no overlong form, no surrogate, nothing past
// U+10FFFF), or 0.
size_t utf8_sequence(const unsigned char* at, const unsigned char* end) {
  const unsigned char c = at[0];
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - at) < length) return 0;
  if (at[1] < low || at[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (at[i] < 0x80 || at[i] > 0xBF) return 0;
  return length;
}

// A text, the cursor at its opening quote, decoded into `out`.
bool read_text(Cursor* in, std::string* out) {
  out->clear();
  ++in->at;  // the opening quote
  for (;;) {
    // The run of bytes that stand for themselves, in one piece.
    const unsigned char* run = in->at;
    while (in->at < in->end && *in->at >= 0x20 && *in->at < 0x80 && *in->at != '"' &&
           *in->at != '\\')
      ++in->at;
    out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(in->at - run));
    if (in->at == in->end) return false;
    const unsigned char c = *in->at;
    if (c == '"') {
      ++in->at;
      return true;
    }
    if (c < 0x20) return false;
    if (c >= 0x80) {
      const size_t length = utf8_sequence(in->at, in->end);
      if (length == 0) return false;
      out->append(reinterpret_cast<const char*>(in->at), length);
      in->at += length;
      continue;
    }
    // An escape.
    if (in->end - in->at < 2) return false;
    const unsigned char kind = in->at[1];
    in->at += 2;
    switch (kind) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '/': out->push_back('/'); break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'u': {
        if (in->end - in->at < 4) return false;
        uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = hex_digit(in->at[i]);
          if (digit < 0) return false;
          code = code * 16 + static_cast<uint32_t>(digit);
        }
        in->at += 4;
        if (code >= 0xD800 && code <= 0xDFFF) return false;  // a pair: the general parser's
        append_utf8(code, out);
        break;
      }
      default:
        return false;
    }
  }
}

// A whole number of at most 18 digits (which no conversion can overflow),
// as JSON writes one: no leading zero, no plus sign, no fraction.
bool read_integer(Cursor* in, int64_t* value) {
  bool negative = false;
  if (*in->at == '-') {
    negative = true;
    ++in->at;
  }
  const unsigned char* digits = in->at;
  int64_t number = 0;
  while (in->at < in->end && *in->at >= '0' && *in->at <= '9') {
    number = number * 10 + (*in->at - '0');
    ++in->at;
    if (in->at - digits > 18) return false;
  }
  const size_t count = static_cast<size_t>(in->at - digits);
  if (count == 0 || (count > 1 && digits[0] == '0')) return false;
  if (in->at < in->end && (*in->at == '.' || *in->at == 'e' || *in->at == 'E')) return false;
  *value = negative ? -number : number;
  return true;
}

bool by_name(const JsonMember& a, const JsonMember& b) { return a.name < b.name; }

// An object's members, sorted by name; false for a name given twice.
bool sort_members(std::vector<JsonMember>::iterator first, std::vector<JsonMember>::iterator last) {
  std::sort(first, last, by_name);
  return std::adjacent_find(first, last, [](const JsonMember& a, const JsonMember& b) {
           return a.name == b.name;
         }) == last;
}

// `order` as the members' numbers in the order of their names, kept from
// the line before when it still holds; false for a name given twice.
bool order_members(const std::vector<JsonMember>& members, size_t count,
                   std::vector<uint16_t>* order) {
  auto before = [&members](uint16_t a, uint16_t b) { return members[a].name < members[b].name; };
  bool ordered = order->size() == count;
  for (size_t i = 1; ordered && i < count; ++i) ordered = before((*order)[i - 1], (*order)[i]);
  if (ordered) return true;
  order->resize(count);
  for (size_t i = 0; i < count; ++i) (*order)[i] = static_cast<uint16_t>(i);
  std::sort(order->begin(), order->end(), before);
  for (size_t i = 1; i < count; ++i)
    if (!before((*order)[i - 1], (*order)[i])) return false;
  return true;
}

// An object, the cursor at its opening brace, into members[0, *count);
// `depth` 1 for the line's own object, whose members may be objects (and
// are left in the line's order, for order_members).
bool read_object(Cursor* in, std::vector<JsonMember>* members, size_t* count, int depth) {
  *count = 0;
  ++in->at;  // the brace
  skip_blanks(in);
  if (in->at < in->end && *in->at == '}') {
    ++in->at;
    return true;
  }
  for (;;) {
    if (in->at == in->end || *in->at != '"') return false;
    if (*count == members->size()) members->emplace_back();
    JsonMember& member = (*members)[(*count)++];
    if (!read_text(in, &member.name)) return false;
    skip_blanks(in);
    if (in->at == in->end || *in->at != ':') return false;
    ++in->at;
    skip_blanks(in);
    if (in->at == in->end) return false;
    const unsigned char c = *in->at;
    if (c == '"') {
      member.kind = JSON_MEMBER_TEXT;
      if (!read_text(in, &member.text)) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      member.kind = JSON_MEMBER_INTEGER;
      if (!read_integer(in, &member.integer)) return false;
    } else if (c == 'n') {
      if (in->end - in->at < 4 || std::memcmp(in->at, "null", 4) != 0) return false;
      in->at += 4;
      member.kind = JSON_MEMBER_NULL;
    } else if (c == '{' && depth == 1) {
      member.kind = JSON_MEMBER_OBJECT;
      size_t inner = 0;
      if (!read_object(in, &member.members, &inner, depth + 1)) return false;
      member.members.resize(inner);
    } else {
      return false;
    }
    skip_blanks(in);
    if (in->at == in->end) return false;
    if (*in->at == '}') {
      ++in->at;
      break;
    }
    if (*in->at != ',') return false;
    ++in->at;
    skip_blanks(in);
  }
  if (depth == 1) return true;
  return sort_members(members->begin(), members->begin() + static_cast<std::ptrdiff_t>(*count));
}

}  // namespace

bool json_object_line_read(std::string_view line, JsonObjectLine* object) {
  Cursor in{reinterpret_cast<const unsigned char*>(line.data()),
            reinterpret_cast<const unsigned char*>(line.data()) + line.size()};
  object->count = 0;
  skip_blanks(&in);
  if (in.at == in.end || *in.at != '{') return false;
  size_t count = 0;
  if (!read_object(&in, &object->members, &count, 1)) return false;
  skip_blanks(&in);
  if (in.at != in.end || count > UINT16_MAX) return false;
  if (!order_members(object->members, count, &object->order)) return false;
  object->count = count;
  return true;
}
