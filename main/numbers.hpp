// Coordinates between text and double, exactly as the C library's strtod and printf("%f") in
// the "C" locale, with fast paths for the common forms.
#pragma once

#include <cstddef>
#include <string_view>

namespace gpxwkt {

// The double that strtod gives for `text` with every underscore left out, when it consumes the
// whole of that copy; otherwise (nothing left, or anything unconsumed) fails with
// Failure("float_of_string"). Out-of-range magnitudes give an infinity or zero/subnormal.
double coordinate_of_text(std::string_view text);

// What coordinate_of_text gives for `text`, into `value`, when `text` is a plain decimal that it
// reads without the C library (an optional '-', at most 19 digits with at most one full stop,
// the integer they make at most 2^53): then true. Otherwise false, `value` untouched, and
// nothing said about the text. Never fails.
bool quick_coordinate_of_text(std::string_view text, double& value);

// The longest text `format_coordinate` writes: sign, 309 integer digits, ".", six decimals.
inline constexpr std::size_t max_coordinate_text = 1 + 309 + 1 + 6;

// Writes what printf("%f", value) writes in the "C" locale into `out` (room for
// max_coordinate_text bytes), returns its length. No terminating NUL.
std::size_t format_coordinate(double value, char* out);

}  // namespace gpxwkt
