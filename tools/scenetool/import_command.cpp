#include "tools/scenetool/import_command.h"

#include "scenefile/scene_format.h"
#include "tools/model/child_confinement.h"
#include "tools/model/import_guard.h"
#include "tools/model/model_files.h"
#include "tools/model/model_import.h"
#include "tools/model/printable_text.h"
#include "tools/model/texture_fit.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

constexpr const char* kUsage = "usage: scenetool import [-o DIR] [--up y|z] [--keep-units] "
                               "[--force] [--quiet] [--verbose] [--] MODEL\n";

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool exists(const std::string& path, bool* isDir = nullptr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (isDir != nullptr)
        *isDir = S_ISDIR(st.st_mode);
    return true;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

void removeStaging(const std::string& dir) {
    for (const std::string& name : filesIn(dir))
        ::unlink((dir + "/" + name).c_str());
    ::rmdir(dir.c_str());
}

} // namespace

std::string defaultImportFolder(const std::string& modelPath) {
    std::string path = modelPath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        return path.substr(0, dot);
    return path + "-scene";
}

int runModelImport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return runModelImportBy(args, out, err, std::nullopt);
}

int runModelImportBy(const std::vector<std::string>& args, std::ostream& /*out*/, std::ostream& err,
                     std::optional<std::chrono::steady_clock::time_point> deadline) {
    ModelImportOptions options;
    std::string outDir;
    bool force = false;
    bool verbose = false;
    bool optionsEnded = false; // after "--" every argument is a model
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.empty() || a[0] != '-') {
            if (!options.modelPath.empty()) {
                err << "scenetool import: more than one model given\n" << kUsage;
                return 2;
            }
            options.modelPath = a;
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "-o" || a == "--up") {
            if (i + 1 >= args.size()) {
                err << "scenetool import: " << a << " needs a value\n" << kUsage;
                return 2;
            }
            const std::string& v = args[++i];
            if (a == "-o") {
                outDir = v;
            } else if (v == "y" || v == "z") {
                options.up = v == "y" ? UpAxis::y : UpAxis::z;
            } else {
                err << "scenetool import: --up takes y or z, not '" << v << "'\n" << kUsage;
                return 2;
            }
        } else if (a == "--keep-units") {
            options.keepUnits = true;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--quiet") {
            options.quiet = true;
        } else if (a == "--verbose") {
            verbose = true;
        } else {
            err << "scenetool import: unknown option '" << printableText(a)
                << "' (a model whose name begins with '-' follows \"--\")\n"
                << kUsage;
            return 2;
        }
    }
    if (options.modelPath.empty()) {
        err << kUsage;
        return 2;
    }
    if (outDir.empty())
        outDir = defaultImportFolder(options.modelPath);
    while (outDir.size() > 1 && outDir.back() == '/')
        outDir.pop_back();

    const std::string& model = options.modelPath;
    struct stat st {};
    if (::stat(model.c_str(), &st) != 0) {
        err << "scenetool: " << printableText(model) << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    bool outIsDir = false;
    const bool outExists = exists(outDir, &outIsDir);
    if (outExists && !outIsDir) {
        err << "scenetool import: " << printableText(outDir) << " exists and is not a folder\n";
        return 2;
    }
    const std::string target = outDir + "/" + kSceneFileName;
    if (outExists && exists(target) && !force) {
        err << "scenetool import: " << printableText(target) << " exists (--force replaces it)\n";
        return 2;
    }

    // A stop signal from here on lets the staging folder be removed first.
    const StopSignalWatch watch;
    std::string staging = parentOf(outDir) + "/." + baseOf(outDir) + ".import-XXXXXX";
    if (::mkdtemp(staging.data()) == nullptr) {
        err << "scenetool: cannot create a folder beside " << printableText(outDir) << ": "
            << std::strerror(errno) << "\n";
        return 1;
    }
    options.sceneDir = staging;
    options.progress = !options.quiet && ::isatty(STDERR_FILENO) == 1;

    GuardLimits limits = guardLimitsFor(static_cast<std::uint64_t>(st.st_size));
    limits.deadline = deadline;
    // The child is confined before it touches the model: it reads the
    // model's folder tree and writes the staging folder, nothing else.
    const auto work = [&] {
        loadImageReaders();
        const Confinement confinement =
            confineImportChild(ModelFolders(model).roots(), options.sceneDir);
        if (verbose)
            std::cerr << "scenetool: " << printableText(model) << ": " << confinement.describe()
                      << "\n";
        ModelImportOptions childOptions = options;
        childOptions.endsProcess = true; // the child ends with the import
        return importModel(childOptions, std::cerr);
    };
    const int status = runGuarded(work, limits, model, err);
    if (status != 0 || guardInterruption() != 0) {
        removeStaging(staging);
        return status == 2 ? 2 : 1;
    }

    // Move into place: a new folder at once; into an existing one file by
    // file, images first and the scene file last, after checking that nothing
    // would be replaced without --force.
    if (!outExists) {
        if (::rename(staging.c_str(), outDir.c_str()) != 0) {
            err << "scenetool: cannot create " << printableText(outDir) << ": "
                << std::strerror(errno) << "\n";
            removeStaging(staging);
            return 1;
        }
        return 0;
    }
    std::vector<std::string> names = filesIn(staging);
    for (const std::string& name : names) {
        if (!force && exists(outDir + "/" + name)) {
            err << "scenetool import: " << printableText(outDir) << "/" << name
                << " exists (--force replaces it)\n";
            removeStaging(staging);
            return 2;
        }
    }
    std::erase(names, std::string(kSceneFileName));
    names.push_back(kSceneFileName);
    for (const std::string& name : names) {
        if (::rename((staging + "/" + name).c_str(), (outDir + "/" + name).c_str()) != 0) {
            err << "scenetool: cannot move " << name << " into " << printableText(outDir) << ": "
                << std::strerror(errno) << "\n";
            removeStaging(staging);
            return 1;
        }
    }
    ::rmdir(staging.c_str());
    return 0;
}
