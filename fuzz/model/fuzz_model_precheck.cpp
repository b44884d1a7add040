// libFuzzer target: any bytes as a model file for the checks made before the
// model library reads it. The first byte picks the format (its extension),
// the rest is the file. The checks must end on every input with a verdict,
// never read out of bounds or allocate from what the file declares.

#include <cstddef>
#include <cstdint>

#include "fuzz/viewer/fuzz_temp_file.h"
#include "tools/model/model_precheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static const char* const kNames[] = {"m.ply", "m.obj", "m.gltf", "m.glb", "m.dae", "m.3mf"};
    const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    const std::string path = writeFuzzFile(name, data + 1, size - 1);
    (void)precheckModel(path);
    return 0;
}
