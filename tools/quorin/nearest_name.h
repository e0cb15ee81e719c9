// Names as a sysop types them: what a mistyped one is nearest to (the
// suggestions quorin makes for an unknown setting, key or option, "did you
// mean clock.years_behind?"), and which names a pattern picks.
#pragma once

#include <cstddef>
#include <string_view>

// The fewest single-character edits (insert, delete, replace) that turn
// `a` into `b`.
size_t edit_distance(std::string_view a, std::string_view b);

// Whether `name` matches `pattern`, blind to the case of A-Z: `*` stands for
// any run of characters, `?` for one, every other character for itself
// (brackets too: "library[5].*").
bool name_matches_pattern(std::string_view pattern, std::string_view name);
