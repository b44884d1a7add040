// Helpers of the model import/export tests: running scenetool as a program,
// writing small model files, reading a written scene back with the viewer's
// own reader, and looking at rendered pictures.
#pragma once

#include <gtest/gtest.h>

#include <QImage>

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/viewer/scene_bytes.h"
#include "viewer/scene_file.h"

struct ToolRun {
    int status = -1;
    std::string err;
    // Lines of stderr.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start < err.size()) {
            const std::size_t end = err.find('\n', start);
            out.push_back(err.substr(start, end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return out;
    }
};

inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs `scenetool ARGS...` (in folder `cwd` when given) and collects stderr.
inline ToolRun scenetool(const std::vector<std::string>& args, const std::string& cwd = {}) {
    static int runs = 0;
    const std::string errFile = testTempDir() + "/stderr-" + std::to_string(++runs) + ".txt";
    std::string cmd = cwd.empty() ? std::string() : "cd " + shellQuote(cwd) + " && ";
    cmd += shellQuote(SCENETOOL_PATH);
    for (const std::string& a : args)
        cmd += " " + shellQuote(a);
    cmd += " </dev/null >/dev/null 2>" + shellQuote(errFile);
    const int raw = std::system(cmd.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = readFileBytes(errFile);
    return r;
}

inline bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A fresh folder under the test's temporary folder.
inline std::string freshDir(const std::string& name) {
    static int n = 0;
    const std::string dir = testTempDir() + "/" + name + "-" + std::to_string(++n);
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

inline void writeText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// Folder entries other than . and ..
inline std::vector<std::string> folderEntries(const std::string& dir) {
    std::vector<std::string> names;
    const std::string cmd = "ls -A " + shellQuote(dir) + " 2>/dev/null";
    if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p) != nullptr) {
            std::string s = line;
            if (!s.empty() && s.back() == '\n')
                s.pop_back();
            names.push_back(s);
        }
        ::pclose(p);
    }
    return names;
}

// One mesh record of a scene file as the viewer's reader leaves it in the tables.
struct ReadMesh {
    MeshKind kind = MeshKind::coloured;
    std::string textureName;
    std::uint32_t colourWord = 0;
    std::vector<VertexEntry> vertices;            // the record's entries
    std::vector<std::uint32_t> faceData;          // its words
    std::vector<std::array<float, 3>> textureUvs; // (index, u, v) the viewer sets
};

struct ReadScene {
    bool ok = false;
    std::string error;
    std::unique_ptr<ViewerState> state = std::make_unique<ViewerState>();
    std::vector<ReadMesh> meshes;
};

ReadScene readSceneBack(const std::string& path);

// Pictures: share of pixels that differ from `background`, and the mean
// position of the pixels that `match` accepts (x, y, count).
inline double coverage(const QImage& image, QRgb background) {
    long long n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFFu) != (background & 0xFFFFFFu);
    return static_cast<double>(n) / (static_cast<double>(image.width()) * image.height());
}

struct Region {
    double x = 0, y = 0;
    long long count = 0;
};

template <class Match> Region regionOf(const QImage& image, Match&& match) {
    Region r;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (match(image.pixel(x, y))) {
                r.x += x;
                r.y += y;
                ++r.count;
            }
    if (r.count > 0) {
        r.x /= static_cast<double>(r.count);
        r.y /= static_cast<double>(r.count);
    }
    return r;
}

// Folder of Debian's assimp test models, empty when not installed.
inline std::string assimpModelsDir() {
    const char* env = std::getenv("ASSIMP_TESTMODELS");
    const std::string dir = env != nullptr ? env : "/usr/share/assimp/models";
    return pathExists(dir + "/OBJ/box.obj") ? dir : std::string();
}
