// The importer's own work beside the model library's read: times ReadFile
// with the post-processing the import asks for (not the freeing of the
// scene) and the whole import (read, mapping and writing the scene folder)
// in this process, a few times each, and prints the medians and the share
// the import adds on top of the read.
//   bench_model_read MODEL [RUNS]
#include "tools/model/model_import.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_model_read MODEL [RUNS]\n");
        return 2;
    }
    const std::string model = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    char dirTemplate[] = "/tmp/bench-model-read-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr)
        return 1;
    const std::string dir = dirTemplate;
    std::vector<double> read, import;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        {
            // Read and processed as the import does (its freeing of the
            // scene is the import's own work: not timed here).
            Assimp::Importer importer;
            const aiScene* scene = importer.ReadFile(model, 0);
            if (scene != nullptr)
                scene = importer.ApplyPostProcessing(importProcessFlags(*scene, model));
            if (scene == nullptr) {
                std::fprintf(stderr, "%s: %s\n", model.c_str(), importer.GetErrorString());
                return 1;
            }
            read.push_back(seconds(start));
        }
        start = std::chrono::steady_clock::now();
        ModelImportOptions options;
        options.modelPath = model;
        options.sceneDir = dir;
        options.quiet = true;
        if (!importModel(options, std::cerr).done())
            return 1;
        import.push_back(seconds(start));
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    const double r = median(read), m = median(import);
    std::printf("%s: ReadFile %.3f s, whole import %.3f s, import's own work %.3f s = %.0f %% of "
                "ReadFile (medians of %d)\n",
                model.c_str(), r, m, m - r, (m - r) / r * 100.0, runs);
    return 0;
}
