#pragma once

// The block tiling transform: copies the top-left block of a picture to a grid
// of positions 8 pixels apart over the whole picture, in place.

#include "platform/forms/graphics.h"

#include <cstdint>

// Block size a is 2, 4 or 8 (anything else throws std::invalid_argument).
// Afterwards every pixel (x, y) with x mod 8 <= a and y mod 8 <= a holds the
// colour that pixel (x mod 8, y mod 8) had before; every other pixel keeps its
// colour. This is the outcome of copying the (a+1) x (a+1) source block pixel
// by pixel to the tiles (8c, 8d), c = 0..W div a, d = 0..H div a, column by
// column, each read seeing every write before it; the copy is done here row by
// row, writing only the pixels that change and nothing outside the picture.
void TileTopLeftBlock(TBitmap& picture, int a);

// The transform row by row, for pictures of whole bytes per pixel (1, 2, 3, 4
// or 8); TileTopLeftBlock is made of these, and a picture streamed through them
// row by row, top to bottom or in any order that has the rows 0..span-1 tiled
// before the rows that copy from them, comes out the same.

// How many pixels from the start of each 8-pixel period, across and down, the
// tiles of block size a write: a + 1, but at most the whole period. Throws
// std::invalid_argument when a is not 2, 4 or 8.
int TileSpan(int a);

// Where row y of the tiled picture takes its tiled pixels from: y itself for
// the rows 0..span-1 (TileRowInItself), the row y mod 8 above for a row further
// down whose y mod 8 < span (TileRowFromSource), or -1 for a row that keeps
// every pixel.
int TiledRowSource(int y, int span);

// Repeats the first `span` pixels of the row's first period into each later
// period of the row (the last one cut by the right edge).
void TileRowInItself(std::uint8_t* row, int width, int bytesPerPixel, int span);

// Copies the first `span` pixels of each period of `source` (row y mod 8, already
// tiled) into `row`; with span 8 the whole row.
void TileRowFromSource(std::uint8_t* row, const std::uint8_t* source, int width, int bytesPerPixel,
                       int span);
