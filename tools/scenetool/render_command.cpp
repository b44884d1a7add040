/*
 * Parses the render command's arguments into a RenderRequest and draws the scene with the viewer's
 * own build, load, navigation and paint code on an off-screen device, then saves the device's
 * pixels as PNG or BMP. renderScenePicture makes both paths absolute, starts an off-screen Qt
 * application and changes to the scene's folder. It then builds the context, paints once, applies
 * each key followed by a paint, writes the picture and releases the context. Argument mistakes
 * give status 2; a refused scene or an unwritable picture gives status 1 with a one-line reason.
 */
#include "tools/scenetool/render_command.h"

#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <unistd.h>

#include "platform/retained/retained.h"
#include "tools/scenetool/png_file.h"
#include "viewer/context_build.h"
#include "viewer/navigation.h"
#include "viewer/scene_assembly.h"
#include "viewer/viewer_state.h"

namespace {

namespace fs = std::filesystem;

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The whole text must be a number from 1 to kRenderMaxSide: "1280" passes, while "12a", "0", "+5"
// and "9000" fail.
std::optional<int> parseSide(std::string_view text) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 1 || v > kRenderMaxSide)
        return std::nullopt;
    return v;
}

// Matched case-insensitively, and "pgup" and "pgdn" are accepted as short forms.
std::optional<WPARAM> keyCode(const std::string& name) {
    static const std::pair<const char*, WPARAM> names[] = {
        {"up", kKeyUp},       {"down", kKeyDown},     {"left", kKeyLeft},
        {"right", kKeyRight}, {"pageup", kKeyPageUp}, {"pagedown", kKeyPageDown},
        {"pgup", kKeyPageUp}, {"pgdn", kKeyPageDown},
    };
    const std::string key = lower(name);
    for (const auto& [n, code] : names)
        if (key == n)
            return code;
    return std::nullopt;
}

// Reads the arguments; on a mistake returns the message for stderr.
std::optional<std::string> parse(const std::vector<std::string>& args, RenderRequest& r) {
    bool haveScene = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // When there is a value, value() advances i past it so the loop's ++i skips it; with none
        // it returns null and i stays.
        const auto value = [&]() -> const std::string* {
            return i + 1 < args.size() ? &args[++i] : nullptr;
        };
        if (a == "-o" || a == "--output") {
            const std::string* v = value();
            if (!v || v->empty())
                return "-o needs a file name";
            r.output = *v;
        } else if (a == "--size") {
            const std::string* v = value();
            // The separator is found case-insensitively, so "1280X720" works. Only the first x
            // splits, so "1x2x3" leaves "2x3" as the height, which fails.
            const std::size_t x = v ? lower(*v).find('x') : std::string::npos;
            if (x == std::string::npos)
                return "--size needs WxH, for example 1280x720";
            const auto w = parseSide(std::string_view(*v).substr(0, x));
            const auto h = parseSide(std::string_view(*v).substr(x + 1));
            if (!w || !h)
                return "--size: width and height must be whole numbers from 1 to " +
                       std::to_string(kRenderMaxSide);
            r.width = *w;
            r.height = *h;
        } else if (a == "--keys") {
            const std::string* v = value();
            if (!v)
                return "--keys needs a comma-separated list of keys";
            std::size_t start = 0;
            // The loop runs once more after the last comma, so an empty list or an empty item
            // yields an empty name and is rejected: "Up,,Down" fails on ''.
            while (start <= v->size()) {
                const std::size_t comma = std::min(v->find(',', start), v->size());
                const std::string name = v->substr(start, comma - start);
                const auto code = keyCode(name);
                if (!code)
                    return "--keys: unknown key '" + name +
                           "' (keys: Up, Down, Left, Right, PageUp, PageDown)";
                r.keys.push_back(*code);
                start = comma + 1;
            }
        } else if (a == "--background") {
            const std::string* v = value();
            std::string_view hex = v ? std::string_view(*v) : std::string_view();
            // The 0x prefix is optional: "0xff8800" and "ff8800" both give 0xFF8800. "0x" alone
            // keeps its x, so parsing stops early and the value is rejected.
            if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X'))
                hex.remove_prefix(2);
            std::uint32_t colour = 0;
            const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), colour, 16);
            // Overflow shows up in ec, and anything above 0xFFFFFF is rejected even when it
            // parses.
            if (hex.empty() || ec != std::errc() || end != hex.data() + hex.size() ||
                colour > 0xFFFFFF)
                return "--background needs a colour 0xRRGGBB";
            r.background = colour;
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option '" + a + "'";
        } else if (haveScene) {
            return "more than one scene file given";
        } else {
            r.scene = a;
            haveScene = true;
        }
    }
    if (r.output.empty())
        return "-o OUT.png or -o OUT.bmp is required";
    // The format comes from the extension, matched case-insensitively: "shot.PNG" is written as
    // PNG.
    const std::string ext = lower(fs::path(r.output).extension().string());
    if (ext == ".png")
        r.format = "PNG";
    else if (ext == ".bmp")
        r.format = "BMP";
    else
        return "the output must end in .png or .bmp";
    return std::nullopt;
}

// Copied row by row because the device's stride can differ from QImage's, with alpha forced to
// opaque as Format_RGB32 expects. A null image, when Qt cannot allocate one, is returned for the
// caller to reject.
QImage devicePicture(IDirect3DRMDevice* device) {
    const int width = static_cast<int>(device->GetWidth());
    const int height = static_cast<int>(device->GetHeight());
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    const auto* base = reinterpret_cast<const unsigned char*>(device->GetPixels());
    const std::size_t stride = static_cast<std::size_t>(device->GetStrideBytes());
    for (int y = 0; y < height; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(base + stride * y);
        auto* dst = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            dst[x] = src[x] | 0xFF000000u;
    }
    return image;
}

// PNG through the fast writer of png_file.h (Qt's writer at zlib's fastest level takes about
// twice as long, longer than reading the file of a scene of 10 million triangles); BMP through
// Qt's. The pixels are the same either way.
bool writePicture(IDirect3DRMDevice* device, const std::string& path, const char* format) {
    // PNG is written straight from the device's pixels and stride, with no QImage copy.
    if (std::string_view(format) == "PNG")
        return writePngFile(path, device->GetPixels(), static_cast<int>(device->GetWidth()),
                            static_cast<int>(device->GetHeight()),
                            static_cast<std::size_t>(device->GetStrideBytes()));
    const QImage picture = devicePicture(device);
    return !picture.isNull() && picture.save(QString::fromStdString(path), format);
}

// One paint of the viewer's window, without the window: the pose snapshot, then the frame.
void paint(ViewerState& state) {
    snapshotPose(state);
    drawFrame(state);
}

} // namespace

RenderResult renderScenePicture(const RenderRequest& r) {
    std::error_code ec;
    // Both paths are made absolute before the chdir below, which would otherwise change what a
    // relative path names.
    const fs::path scene = fs::absolute(r.scene, ec);
    const fs::path output = fs::absolute(r.output, ec);
    if (ec)
        return {1, ec.message()};

    // An explicitly set QT_QPA_PLATFORM is respected; offscreen is chosen only when it is unset or
    // empty.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // no display needed
    int argc = 1;
    char name[] = "scenetool";
    // Qt requires argc and argv to stay valid for the application's lifetime, so they live in this
    // function's scope alongside app.
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv); // the image readers and writers

    // The viewer's build, load, navigation and paint on an off-screen device of the asked size.
    // Texture names are relative to the scene's folder, as for the viewer started in that
    // folder; a folder that cannot be entered holds no scene the viewer could show.
    const auto state = std::make_unique<ViewerState>();
    state->backgroundColor = r.background;
    SceneReadError load;
    // If the scene's folder cannot be entered, the viewer's no-scene message is used without
    // building; otherwise the build returns a message on failure or null on success.
    const char* failure =
        ::chdir(scene.parent_path().c_str()) != 0
            ? kMsgNoScene
            : buildOffscreenContext(*state, r.width, r.height, scene.c_str(), &load);
    RenderResult result;
    if (failure) {
        result.status = 1;
        result.reason = r.scene + ": " + failure;
        // The load's offset and message are appended only when the reader filled in a message.
        if (!load.message.empty())
            result.reason += " (offset " + std::to_string(load.offset) + ": " + load.message + ")";
    } else {
        // One paint before any key and one after each key, so N keys give N+1 paints and the last
        // paint is what gets written.
        paint(*state);
        for (WPARAM key : r.keys) {
            applyNavigationKey(*state, key);
            paint(*state);
        }
        // The absolute output path is used because the working folder has changed, while the
        // reason quotes the path as the user gave it.
        if (!writePicture(state->rmDevice, output.string(), r.format)) {
            result.status = 1;
            result.reason = "cannot write " + r.output;
        }
    }
    // Released on both the failure and the success path.
    releaseRenderContext(*state);
    return result;
}

int runSceneRender(const std::vector<std::string>& args, std::ostream&, std::ostream& err) {
    RenderRequest request;
    // Any parse mistake gives status 2, separate from the 1 of a refused scene.
    if (const auto mistake = parse(args, request)) {
        err << "scenetool render: " << *mistake << "\n";
        return 2;
    }
    const RenderResult result = renderScenePicture(request);
    if (result.status != 0)
        err << "scenetool render: " << result.reason << "\n";
    return result.status;
}
