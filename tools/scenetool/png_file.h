// The PNG file of a rendered picture: 8-bit RGB, written for speed (every row with the Up
// filter, deflated by libdeflate at its fastest level). Any PNG reader decodes it to the very
// pixels given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes `pixels` (0x00RRGGBB, `width` x `height`, rows top to bottom, `strideBytes` apart) to
// `path` as a PNG file. False when the picture is empty or too large, memory runs out or the
// file cannot be written whole; no partial file is left then (a device or a pipe named by `path`
// is left as it is).
bool writePngFile(const std::string& path, const std::uint32_t* pixels, int width, int height,
                  std::size_t strideBytes);
