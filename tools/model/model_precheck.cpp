// The checks made on a model file before the model library reads it: what can be judged from the
// file itself (a sparse file, and each format's declared counts and structure; one file per
// format, precheck_*.cpp).
#include "tools/model/model_precheck.h"

#include "tools/model/model_import.h"
#include "tools/model/precheck_detail.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace precheck;

std::string precheckModel(const std::string& modelPath) {
    struct stat st {};
    if (::stat(modelPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {}; // the import's own checks name it
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A file of gigabytes of holes: no model is stored that way, and the
    // library would decode every zero of it.
    const auto stored = static_cast<std::uint64_t>(st.st_blocks) * 512;
    if (size >= (64ULL << 20) && stored < size / 16)
        return "a sparse file: " + std::to_string(size - std::min(size, stored)) + " of its " +
               std::to_string(size) + " bytes are holes";
    const std::string ext = modelExtension(modelPath);
    char head[4] = {};
    if (File f{std::fopen(modelPath.c_str(), "rb")}; f)
        if (std::fread(head, 1, sizeof head, f.get()) != sizeof head)
            std::memset(head, 0, sizeof head);
    if (ext == "ply" || std::memcmp(head, "ply", 3) == 0)
        return precheckPly(modelPath, size);
    if (ext == "obj")
        return precheckObj(modelPath);
    if (ext == "gltf" || ext == "glb" || std::memcmp(head, "glTF", 4) == 0)
        return precheckGltf(modelPath, std::memcmp(head, "glTF", 4) == 0);
    if (ext == "dae" || ext == "xml")
        return precheckCollada(modelPath);
    if (ext == "3mf")
        return precheck3mf(modelPath);
    return {};
}
