/*
 * Implements the "info" and "check" commands on one scene file, both taking a single optional FILE
 * argument. For "info", the scene reader runs over the file once for the outcome and header, and a
 * second time for the meshes, which are written as JSON in chunks. The command is refused when the
 * two reads disagree. For "check", the viewer's own check runs with the scene's folder as the
 * current folder, and the previous folder is restored afterwards.
 */
#include "tools/scenetool/scene_info.h"

#include "scenefile/mesh_colour.h"
#include "scenefile/scene_reader.h"
#include "tools/scenetool/json_text.h"
#include "viewer/scene_check.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// kExitRefused is also returned by info when the file differs between its two reads, even if both
// reads succeeded.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

// Returns the value as a quoted JSON string of eight upper-case hex digits, so 0x1A2B gives
// "0x00001A2B" with its quotes; that is 12 characters plus the terminator, within the 16-byte
// buffer.
std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\"0x%08X\"", v);
    return buf;
}

void appendVec(std::string& out, const Vec3d& v) {
    out += '[';
    appendJsonNumber(out, v.x);
    out += ", ";
    appendJsonNumber(out, v.y);
    out += ", ";
    appendJsonNumber(out, v.z);
    out += ']';
}

void appendHeader(std::string& out, const SceneHeader& s) {
    const std::pair<const char*, const Vec3d*> places[] = {{"eye", &s.eye},
                                                           {"target", &s.target},
                                                           {"lightPos", &s.lightPos},
                                                           {"lightTarget", &s.lightTarget}};
    for (const auto& [name, place] : places) {
        // The object is opened by comparing the pointer with &s.eye, so eye must stay the first
        // entry of places.
        out += place == &s.eye ? "{\"" : ", \"";
        out += name;
        out += "\": ";
        appendVec(out, *place);
    }
    const std::pair<const char*, double> levels[] = {{"ambientLevel", s.ambientLevel},
                                                     {"directionalLevel", s.directionalLevel},
                                                     {"pointLevel", s.pointLevel},
                                                     {"spotLevel", s.spotLevel},
                                                     {"moveStep", s.moveStep}};
    // Each level is followed by ", ", so renderMode comes last and closes the object without a
    // trailing comma.
    out += ",\n            ";
    for (const auto& [name, value] : levels) {
        out += '"';
        out += name;
        out += "\": ";
        appendJsonNumber(out, value);
        out += ", ";
    }
    out += "\"renderMode\": " + std::to_string(s.renderMode) + "}";
}

void appendMesh(std::string& out, const SceneMeshInfo& info, const SceneMeshTables& s) {
    out += "   {\"kind\": ";
    if (info.kind == MeshKind::textured) {
        out += "\"textured\", \"offset\": " + std::to_string(info.offset) + ", \"textureName\": ";
        appendJsonString(out, info.textureName);
    } else {
        out += "\"coloured\", \"offset\": " + std::to_string(info.offset) +
               ", \"colourWord\": " + hex32(info.colourWord) +
               ", \"colour\": " + hex32(meshColourFromWord(info.colourWord));
    }
    const FaceDataSummary faces = summarizeFaceData(s.faceWords(), s.faceDataCount());
    out += ", \"vertexCount\": " + std::to_string(s.vertexCount()) +
           ", \"faceDataCount\": " + std::to_string(s.faceDataCount()) +
           ", \"faces\": " + std::to_string(faces.faces) + "}";
}

struct Target {
    std::string file;
    bool ok = false;
};

// One optional FILE argument, defaulting to the viewer's own file name.
Target parseFileArgument(const char* command, const std::vector<std::string>& args,
                         std::ostream& err) {
    if (args.size() > 1) {
        err << "scenetool " << command << ": too many arguments (usage: scenetool " << command
            << " [FILE])\n";
        return {};
    }
    // A lone "-" is taken as a file name, because only arguments longer than one character count
    // as options.
    if (!args.empty() && args[0].size() > 1 && args[0][0] == '-') {
        err << "scenetool " << command << ": unknown option " << args[0] << "\n";
        return {};
    }
    return {args.empty() ? std::string(kSceneFileName) : args[0], true};
}

} // namespace

// The JSON gives the outcome before the meshes, so the file is read twice:
// once for the outcome and the header, then again to stream the meshes out,
// which keeps memory flat however many meshes the file holds.
int runSceneInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const Target target = parseFileArgument("info", args, err);
    if (!target.ok)
        return kExitUsage;
    SceneReader reader;
    if (!openSceneFile(reader, target.file.c_str())) {
        err << target.file << ": " << reader.error.message << "\n";
        return kExitUsage;
    }
    SceneHeader header;
    SceneMeshTables tables;
    SceneProgress progress;
    // The empty callback drops every mesh: this pass keeps only the outcome, the header, the
    // progress flags and the reader's error.
    const SceneRead result =
        readSceneMeshes(reader, header, tables, progress, [](const SceneMeshInfo&) {});
    // The error and size are copied now because the same reader is opened again for the second
    // pass, which replaces them.
    const SceneReadError error = reader.error;
    const std::uint64_t fileSize = reader.fileSize;
    const bool ok = result == SceneRead::ok;

    std::string json = "{\"file\": ";
    appendJsonString(json, target.file);
    json += ", \"bytes\": " + std::to_string(fileSize) + ",\n \"ok\": ";
    json += ok ? "true" : "false";
    json += ",\n \"error\": ";
    if (ok) {
        json += "null";
    } else {
        json += "{\"offset\": " + std::to_string(error.offset) + ", \"message\": ";
        appendJsonString(json, error.message);
        json += "}";
    }
    json += ",\n \"header\": ";
    // A file refused before its header was read gives "header": null rather than a default header.
    if (progress.headerRead)
        appendHeader(json, header);
    else
        json += "null";
    json += ",\n \"texturedMeshCount\": ";
    json += progress.countRead ? std::to_string(progress.texturedMeshCount) : "null";
    json += ",\n \"meshes\": [";
    // Everything before the mesh list is written before the second pass starts.
    out << json;
    json.clear();

    // If the file can no longer be opened, it counts as changed, and the mesh list stays empty.
    bool changed = !openSceneFile(reader, target.file.c_str());
    std::size_t meshCount = 0;
    if (!changed) {
        SceneProgress again;
        const SceneRead second =
            readSceneMeshes(reader, header, tables, again, [&](const SceneMeshInfo& info) {
                // The first mesh is preceded only by a newline, and each later one by a comma and
                // a newline.
                json += meshCount++ ? ",\n" : "\n";
                appendMesh(json, info, tables);
                // The text is flushed every 64 KiB, so the buffer never holds much more than one
                // chunk.
                if (json.size() >= 64 * 1024) {
                    out << json;
                    json.clear();
                }
            });
        // The second pass must match the first in outcome and file size, and for a refused file
        // also in the error offset.
        changed = second != result || reader.fileSize != fileSize ||
                  (!ok && reader.error.offset != error.offset);
    }
    // With no meshes the list closes as "[]"; otherwise the closing bracket sits on its own line.
    out << json << (meshCount ? "\n ]}\n" : "]}\n");
    out.flush();
    if (changed) {
        err << target.file << ": the file changed while it was being read\n";
        return kExitRefused;
    }
    return ok ? kExitOk : kExitRefused;
}

int runSceneCheck(const std::vector<std::string>& args, std::ostream&, std::ostream& err) {
    const Target target = parseFileArgument("check", args, err);
    if (!target.ok)
        return kExitUsage;
    {
        // This reader only proves the file opens, with the usual message on failure, and it goes
        // out of scope before checkScene runs.
        SceneReader reader;
        if (!openSceneFile(reader, target.file.c_str())) {
            err << target.file << ": " << reader.error.message << "\n";
            return kExitUsage;
        }
    }
    // Texture names are relative to the scene's folder, as for the viewer
    // started in that folder; the current folder is given back afterwards.
    std::error_code ec;
    const fs::path scene = fs::absolute(target.file, ec);
    // A descriptor on the current folder lets fchdir return to it afterwards, even by a relative
    // path.
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (ec || here < 0 || ::chdir(scene.parent_path().c_str()) != 0) {
        if (here >= 0)
            ::close(here);
        err << target.file << ": cannot enter the scene's folder\n";
        return kExitUsage;
    }
    SceneReadError why;
    // The path was made absolute beforehand, so it still names the file after chdir.
    const bool shown = checkScene(scene.c_str(), why);
    const bool back = ::fchdir(here) == 0;
    ::close(here);
    // Failing to return to the folder yields 2, whatever the check found.
    if (!back) {
        err << "scenetool check: cannot return to the current folder\n";
        return kExitUsage;
    }
    if (shown)
        return kExitOk;
    err << target.file << ": offset " << why.offset << ": " << why.message << "\n";
    return kExitRefused;
}
