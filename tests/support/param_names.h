// Test support: readable names for the cases of parameterised tests (letters, digits and
// underscores only, as GoogleTest requires), so that CTest lists "…/level_minus1_5" rather than
// the bytes of the case.
#pragma once

#include <cmath>
#include <string>

// A decimal with one place: 1.5 -> "1_5", -0.25 -> "minus0_3", 3 -> "3_0".
inline std::string decimalName(double v) {
    const long tenths = std::lround(std::fabs(v) * 10.0);
    return std::string(v < 0 ? "minus" : "") + std::to_string(tenths / 10) + "_" +
           std::to_string(tenths % 10);
}
