// What a mistyped name is nearest to: the suggestions quorin makes for an
// unknown setting, key or option ("did you mean clock.years_behind?").
#pragma once

#include <cstddef>
#include <string_view>

// The fewest single-character edits (insert, delete, replace) that turn
// `a` into `b`.
size_t edit_distance(std::string_view a, std::string_view b);
