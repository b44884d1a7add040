// scenegen: writes generated scene files (and their textures) for the viewer,
// the tests and the benchmarks.
#include "tools/scenegen/generated_scenes.h"
#include "tools/scenegen/scene_shapes.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Printed only for --help or -h. The limits in it are written out by hand, so they must be kept in
// step with kMaxSphereSceneTriangles and maxSphereTriangles().
constexpr const char* kUsage =
    "usage: scenegen demo DIR\n"
    "       scenegen sphere N DIR\n"
    "       scenegen edges DIR\n"
    "       scenegen --help | --version\n"
    "\n"
    "demo DIR      write DIR/trans.dat and its texture images (floor.bmp, panel.bmp,\n"
    "              crate.bmp, marble.bmp): the demo scene, meant to be viewed from DIR\n"
    "sphere N DIR  write DIR/trans.dat holding one coloured sphere of about N triangles\n"
    "              (N up to 20000000; past 74528 it is split into several meshes)\n"
    "edges DIR     write small edge-case scene files, well-formed and malformed, into DIR\n"
    "              (try: scenetool info DIR/count-0x80000000.dat)\n"
    "\n"
    "Output is deterministic: the same bytes on every run.\n"
    "Exit status: 0 written, 1 a file could not be written, 2 bad arguments.\n";

// A wrong argument: what is wrong, and where to read more.
int usageError(const std::string& message) {
    // Bad arguments always end here, so they all get exit status 2, as kUsage states.
    std::fprintf(stderr, "scenegen: %s\nTry 'scenegen --help' for the commands.\n",
                 message.c_str());
    return 2;
}

// Shared by demo and sphere: a writer failure is reported with the writer's own message and gives
// exit status 1.
int write(const std::string& dir, const GeneratedScene& scene) {
    std::string error;
    if (!writeGeneratedScene(dir, scene, error)) {
        std::fprintf(stderr, "scenegen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// What is wrong with a command line that matched no command.
std::string commandMistake(int argc, char** argv) {
    // Reached only when no command matched with its exact argument count, so argc < 2 can only
    // mean the command itself is missing.
    if (argc < 2)
        return "give a command: demo, sphere or edges";
    const std::string command = argv[1];
    // The number of arguments after the command. For example, "scenegen demo" gives 0 and
    // "scenegen sphere 10 a b" gives 3.
    const int given = argc - 2;
    if (command == "demo" || command == "edges")
        return command + " takes one argument, DIR (" + std::to_string(given) + " given)";
    if (command == "sphere")
        return "sphere takes two arguments, N and DIR (" + std::to_string(given) + " given)";
    return "unknown command '" + command + "' (commands: demo, sphere, edges)";
}

} // namespace

int main(int argc, char** argv) {
    // --help, -h and --version count only when they stand alone. "scenegen --help x" falls through
    // to commandMistake and is reported as an unknown command.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("scenegen %s\n", SV_VERSION);
        return 0;
    }
    // Each command is matched together with its exact argument count, so a command with the wrong
    // number of arguments falls through to commandMistake.
    if (argc == 3 && std::strcmp(argv[1], "demo") == 0)
        return write(argv[2], makeDemoScene());
    if (argc == 3 && std::strcmp(argv[1], "edges") == 0) {
        std::string error;
        if (!writeEdgeScenes(argv[2], error)) {
            std::fprintf(stderr, "scenegen: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "sphere") == 0) {
        const std::string_view text = argv[2];
        long long triangles = 0;
        // from_chars takes no leading '+' or whitespace. It stops at the first non-digit, so "12k"
        // leaves end short of the text's end and is refused. A value past long long sets ec, and
        // "0" or "-5" fail the triangles < 1 test.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), triangles);
        if (ec != std::errc() || end != text.data() + text.size() || triangles < 1)
            return usageError("sphere: N must be a positive whole number of triangles, not '" +
                              std::string(text) + "'");
        // Checked only after a successful parse, so an unparsable N never gets this message.
        if (triangles > kMaxSphereSceneTriangles)
            return usageError("sphere: " + std::string(text) + " triangles is more than " +
                              std::to_string(kMaxSphereSceneTriangles));
        return write(argv[3], makeSphereScene(triangles));
    }
    return usageError(commandMistake(argc, argv));
}
