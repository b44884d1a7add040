// Decoding a model's texture image at import: Qt's image readers (with the
// format plugins: TIFF, WebP, ...) first, then stb_image for what they do not
// read (TGA plain and run-length encoded, PSD, HDR, ...). The picture's size is
// checked against the caller's byte budget before any pixel is decoded.
#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <string>

// Largest side of a texture the viewer takes.
inline constexpr int kMaxTextureSide = 16384;

struct DecodedTexture {
    QImage image;       // Format_RGB32 or Format_ARGB32
    std::string format; // Qt's name of it ("png", "jpeg", "tiff", ...), "" when stb_image read it
};

// What Qt's readers take the bytes for, from their first bytes, without
// decoding: the format ("" when no reader takes them) and the size the
// header announces (-1 when it announces none).
struct TextureProbe {
    std::string format;
    long long width = -1, height = -1;
};
TextureProbe probeTexture(const QByteArray& bytes);

// The formats the viewer reads with the image readers every Qt installation
// has (BMP, PNG, JPEG, GIF, PBM/PGM/PPM): a texture in one of them is kept as
// its bytes when the viewer's loader takes it; any other is converted.
bool viewerReadsFormat(const std::string& format);

// The reason decodeTexture gives for bytes that no reader takes.
inline constexpr const char* kNotAnImage = "not an image in a format that can be read";

// "" when a picture of w x h pixels can be a texture within maxDecodedBytes
// (and within Qt's allocation limit, under which the viewer decodes), else
// the reason.
std::string textureSizeRefusal(long long w, long long h, std::uint64_t maxDecodedBytes);

// Decodes `bytes` as a picture of at most maxDecodedBytes (4 a pixel) and at
// most kMaxTextureSide a side, with Qt's readers (unless withQt is false: the
// caller knows they fail on these bytes) and then stb_image. Returns "" on
// success, else the reason in a few words ("not an image in a format that can
// be read", "picture of 20000 x 10 pixels is larger than 16384 pixels a
// side", ...).
std::string decodeTexture(const QByteArray& bytes, std::uint64_t maxDecodedBytes, bool withQt,
                          DecodedTexture& out);
