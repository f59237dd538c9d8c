#pragma once
// Number texts of the JSON layer: the shortest text that reads back to the
// same float (`1.0`, `1e16`, `0.6` for a 32-bit 0.6), and the plain decimal
// form used inside read-error messages (`floating point \`80.0\``).
#include <string>

namespace corvane::json {

// Shortest round-trip text of a 64-bit float; "null" when not finite.
void append_f64(std::string& out, double v);
// Shortest round-trip text of a 32-bit float, in 32-bit precision.
void append_f32(std::string& out, float v);
std::string format_f64(double v);
std::string format_f32(float v);
// The 64-bit float that a JSON value holds for a 32-bit one so that it is
// written as the 32-bit float's shortest text (0.7f as 0.7, not
// 0.699999988079071); a value that is not finite stays as it is.
double f32_as_written(float v);

// Plain decimal text without exponent, with ".0" added when it has no point
// ("80.0", "0.0000001", "1000000000000000000000.0"); "NaN", "inf", "-inf".
std::string display_f64(double v);

}  // namespace corvane::json
