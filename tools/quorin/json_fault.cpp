/*
 * Runs a text through the event parser with a handler that accepts every value and builds nothing,
 * then returns the message of the error that stopped it. A text that parses leaves the result
 * empty.
 */
#include "tools/quorin/json_fault.h"

#include <nlohmann/json.hpp>

namespace {

struct FaultSax : nlohmann::json_sax<nlohmann::json> {
  std::string what;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::json::exception& fault) override {
    // The error arrives as an argument rather than being thrown, so its message is copied here;
    // returning false ends the parse.
    what = fault.what();
    return false;
  }
};

}  // namespace

std::string json_parse_fault(const std::string& text) {
  FaultSax sax;
  nlohmann::json::sax_parse(text, &sax);
  return sax.what;
}
