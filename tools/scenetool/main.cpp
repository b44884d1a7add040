// scenetool: looks inside scene files with the viewer's own reader.
// Each subcommand is one row of kCommands.
#include "tools/model/import_guard.h"
#include "tools/scenetool/export_command.h"
#include "tools/scenetool/import_command.h"
#include "tools/scenetool/render_command.h"
#include "tools/scenetool/runtime_folder_warning.h"
#include "tools/scenetool/scene_info.h"
#include "tools/scenetool/thumbnail_command.h"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

using CommandFn = int (*)(const std::vector<std::string>& args, std::ostream& out,
                          std::ostream& err);

// One subcommand: the name matched against argv[1], the synopsis and summary lines that printUsage
// prints, and the function that receives the remaining arguments along with stdout and stderr.
struct Command {
    const char* name;
    const char* synopsis;
    const char* summary;
    CommandFn run;
};

// The order here is both the order of the usage text and the order of the name search in main. A
// new subcommand needs only a new row.
const Command kCommands[] = {
    {"info", "info [FILE]",
     "print what the scene file holds as one JSON object (FILE defaults to trans.dat)",
     runSceneInfo},
    {"check", "check [FILE]",
     "silent when sceneview would show the scene (the file, its values and every texture),\n"
     "      else \"FILE: offset N: reason\" on stderr",
     runSceneCheck},
    {"render",
     "render [FILE] -o OUT.png|OUT.bmp [--size WxH] [--keys KEYS] [--background 0xRRGGBB]",
     "draw the scene as sceneview shows it (no display needed) at WxH client pixels\n"
     "      (default 1280x720), after KEYS (comma-separated Up, Down, Left, Right, PageUp,\n"
     "      PageDown, each followed by a paint), on the background colour (default black);\n"
     "      textures are found from the scene file's folder; exit 1 with the viewer's\n"
     "      message when the scene cannot be shown",
     runSceneRender},
    {"import",
     "import [-o DIR] [--up y|z] [--keep-units] [--force] [--quiet] [--verbose] [--] MODEL",
     "write DIR/trans.dat and its texture images from a model file (glTF, OBJ, PLY, STL,\n"
     "      COLLADA, FBX, 3DS, OFF, ...) so that sceneview run in DIR shows it; DIR defaults to\n"
     "      the model's path without its extension; the model is scaled to a 100-unit box\n"
     "      and centred unless --keep-units; --up names the model's up axis (default y, z for\n"
     "      STL); an existing trans.dat is replaced only with --force; --verbose says how the\n"
     "      model library's process is confined; a name beginning with '-' follows --; exit 1\n"
     "      when the model cannot be read or used",
     runModelImport},
    {"export", "export [FILE] -o OUT.glb|OUT.gltf|OUT.obj|OUT.ply|OUT.stl",
     "write the scene as a model file that looks as sceneview shows it: coloured meshes\n"
     "      with the colour the viewer draws, textured meshes with the viewer's coordinates\n"
     "      and their image (inside a .glb, beside a .gltf or .obj; .ply and .stl carry the\n"
     "      geometry only); y up, z up for .stl; exit 1 with check's message when the viewer\n"
     "      refuses the scene",
     runModelExport},
    {"thumbnail", "thumbnail [--time-limit SECONDS] [--] INPUT OUTPUT SIZE",
     "the desktop's thumbnail of a scene or model: INPUT drawn from its header's camera into\n"
     "      the PNG OUTPUT, SIZE pixels wide and 3/4 as high (a model file is imported into a\n"
     "      temporary folder first, as import --quiet does); exit 1 and OUTPUT untouched when\n"
     "      the scene cannot be shown, the model cannot be imported or the run takes longer\n"
     "      than SECONDS (default 5)",
     runSceneThumbnail},
};

// The text is built from kCommands, so it lists exactly the commands that main dispatches.
void printUsage(std::ostream& os) {
    os << "usage: scenetool COMMAND [ARGS]\n"
          "       scenetool --help | --version\n\ncommands:\n";
    for (const Command& c : kCommands)
        os << "  " << c.synopsis << "\n      " << c.summary << "\n";
    os << "\nExit status: 0 well-formed, 1 refused (malformed file), 2 cannot open the file or "
          "bad arguments.\n";
}

} // namespace

int main(int argc, char** argv) {
    // Installed first, before any command can start Qt and trigger the warning it drops.
    dropRuntimeFolderWarning();
    // With no command, the usage goes to stderr and the status is 2.
    if (argc < 2) {
        printUsage(std::cerr);
        return 2;
    }
    const std::string first = argv[1];
    // Asked-for help goes to stdout with status 0, unlike the usage printed for a mistake.
    if (first == "--help" || first == "-h" || first == "help") {
        printUsage(std::cout);
        return 0;
    }
    if (first == "--version") {
        std::cout << "scenetool " << SV_VERSION << "\n";
        return 0;
    }
    // The arguments after the command name; a command never sees argv[0] or its own name.
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const Command& c : kCommands) {
        if (first == c.name) {
            // The command's status becomes the program's exit status, unless endByGuardSignal ends
            // the program first.
            const int status = c.run(args, std::cout, std::cerr);
            // An import stopped by SIGINT, SIGTERM or SIGHUP has removed what
            // it wrote; the program ends by that signal.
            std::cout.flush();
            // Called after the flush, so buffered output reaches stdout before the program ends by
            // the signal. When it returns, the command's status is used.
            endByGuardSignal();
            return status;
        }
    }
    // The unknown name is echoed as given, followed by the usage, with status 2.
    std::cerr << "scenetool: unknown command '" << first << "'\n";
    printUsage(std::cerr);
    return 2;
}
