/*
 * Parses scenetool export's arguments, then runs the check command on the scene file before
 * exporting it. Arguments are scanned in order: -o takes the next one as the output, any other
 * dash-led argument is refused, and the first plain one is the scene file, with a second being an
 * error. Without a file it uses kSceneFileName. Argument mistakes give 2, a nonzero result from
 * check is passed through, and otherwise exportScene's result is returned.
 */
#include "tools/scenetool/export_command.h"

#include "scenefile/scene_format.h"
#include "tools/model/model_export.h"
#include "tools/scenetool/scene_info.h"

namespace {
constexpr const char* kUsage =
    "usage: scenetool export [FILE] -o OUT.glb|OUT.gltf|OUT.obj|OUT.ply|OUT.stl\n";
}

int runModelExport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string file;
    std::string output;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o") {
            if (i + 1 >= args.size()) {
                err << "scenetool export: -o needs a file\n" << kUsage;
                return 2;
            }
            // ++i consumes the output name. With several -o, the last one wins.
            output = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            err << "scenetool export: unknown option '" << a << "'\n" << kUsage;
            return 2;
        } else if (file.empty()) {
            file = a;
        } else {
            err << "scenetool export: more than one scene file given\n" << kUsage;
            return 2;
        }
    }
    if (output.empty()) {
        err << "scenetool export: -o OUT is required\n" << kUsage;
        return 2;
    }
    // Checked before the scene is read, so a bad output name costs no file read.
    if (!exportExtensionKnown(output)) {
        err << "scenetool export: " << output << ": writes .glb, .gltf, .obj, .ply or .stl\n";
        return 2;
    }
    if (file.empty())
        file = kSceneFileName;
    // A scene the viewer's reader refuses is refused here with check's words.
    if (const int checked = runSceneCheck({file}, out, err); checked != 0)
        return checked;
    return exportScene(file, output, err);
}
