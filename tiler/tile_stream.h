#pragma once

// The block tiling transform from one BMP file to another without holding the
// picture: an uncompressed 24-bit file goes through the transform's row
// functions a few rows at a time, its pixels left in the file's blue, green,
// red order (the transform moves whole pixels only), and comes out as the very
// bytes that loading it, TileTopLeftBlock and saving it give.

#include "platform/forms/bmp_format.h"

#include <QByteArray>

enum class TileStreamResult {
    written,     // the output file was replaced by the tiled picture
    notStreamed, // not a file taken this way (or it could not be opened or read):
                 // nothing was written, the whole-picture path decides
    failed,      // a row was not all there or a write failed: nothing was written
};

// Writes to `sink` the BMP file of the picture whose rows `source` gives, tiled
// with block size a (2, 4 or 8): the headers a saved 24-bit picture gets (its
// resolution, or the default where it has none), then its rows bottom-up with
// their padding zeroed. Reads only the rows the output needs (for a = 8 the top
// 8 rows, else every row once), each at most once, and holds no more than the
// top rows, the row being read and a piece of about 1 MiB of output. `layout`
// is one that bmp::InspectHeaders accepted and bmp::DecodesRgb24 takes. False
// when a row was not all there or the sink refused a piece.
bool WriteTiledRgb24(const bmp::Layout& layout, const bmp::ByteSource& source, int a,
                     const bmp::ByteSink& sink);

// Tiles the BMP file `input` into `output` (the same name for a file tiled in
// place) when it is an uncompressed 24-bit file that loading would take, with
// the same checks of its size and headers. The output is replaced only once it
// is completely written, as a saved picture is; the input is read before.
TileStreamResult TileBmpFile(const QByteArray& input, const QByteArray& output, int a);
