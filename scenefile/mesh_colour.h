// The colour word of a coloured mesh record: the colour the viewer shows for a
// word, and the word a writer picks for a colour.
#pragma once

#include <cstdint>

// colourWord is laid out like a COLORREF: red in bits 0-7, green 8-15, blue
// 16-23, bits 24-31 ignored. Each channel c becomes trunc(c / 256 * 255) in
// double precision (c - 1 for 1..255, 0 for 0), and the result is the
// retained-mode colour 0xFF'RR'GG'BB. Example: 0x000000FF -> 0xFFFE0000.
std::uint32_t meshColourFromWord(std::uint32_t colourWord);

// The colourWord whose colour in the viewer (meshColourFromWord) is closest to
// the 8-bit channels r, g, b, channel by channel.
std::uint32_t colourWordForRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Channel of a colour in [0, 1] as 8 bits, rounded; NaN and values outside
// [0, 1] are clamped.
std::uint8_t channelFromUnit(double c);
