// scenetool render: a scene file drawn by the viewer's own code (context build,
// scene load, navigation keys, paint) on an off-screen device into a picture file.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/winapi/wintypes.h"

// Client size when --size is not given.
inline constexpr int kRenderDefaultWidth = 1280;
inline constexpr int kRenderDefaultHeight = 720;
// Largest side accepted by --size.
inline constexpr int kRenderMaxSide = 8192;

// render [FILE] -o OUT.png|OUT.bmp [--size WxH] [--keys K,K,...] [--background 0xRRGGBB]
// Exit status: 0 written, 1 the viewer refused the scene or the picture could
// not be written (the viewer's message on err), 2 bad arguments.
int runSceneRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One picture of a scene: what render draws, given as values.
struct RenderRequest {
    std::string scene = "trans.dat";
    std::string output;
    int width = kRenderDefaultWidth;
    int height = kRenderDefaultHeight;
    std::vector<WPARAM> keys;
    std::uint32_t background = 0;
    const char* format = nullptr; // "PNG" or "BMP"
};

// What came of it: status 0 written, 1 refused or not written; `reason` the
// one line that says why (the viewer's message, and the load's offset and
// reason when the scene was refused), without a trailing newline.
struct RenderResult {
    int status = 0;
    std::string reason;
};
RenderResult renderScenePicture(const RenderRequest& request);
