/*
 * Turns the import command's arguments into a ModelImportRequest, runs the model import in a
 * guarded and confined child that writes into a hidden staging folder beside the output folder,
 * then moves the staged files into place. runModelImport parses the arguments and reports the
 * result. importModelFolder checks the model and the output folder, makes the staging folder with
 * mkdtemp, calls importGuarded and then moveIntoPlace. Once the staging folder exists, every
 * failure removes it. Status 2 means the command refused its arguments or an existing scene, and
 * status 1 means the model or the folder failed.
 */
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

// Folder part of a path: "a/b" gives "a", "b" gives "." and "/b" gives "/". A trailing slash is
// not stripped here, so the caller trims outDir first.
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Everything after the last slash, or the whole path when there is none: "a/b" gives "b".
std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Uses lstat, so a symbolic link exists even when its target is missing, and isDir describes the
// link itself: a link to a folder does not count as a folder here.
bool exists(const std::string& path, bool* isDir = nullptr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (isDir != nullptr)
        *isDir = S_ISDIR(st.st_mode);
    return true;
}

// Every entry name except "." and "..". A folder that cannot be opened gives an empty list, not an
// error.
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

// Removes one level of entries and then the folder itself, and ignores every error.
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
    // A dot counts only when it lies after the first character of the last component. So
    // "cars/.obj" gives "cars/.obj-scene", and in "v1.2/jeep" the dot is before the slash, giving
    // "v1.2/jeep-scene".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        return path.substr(0, dot);
    return path + "-scene";
}

namespace {

// The command's arguments as a request; status 2 and the message when they
// are wrong.
StepResult parseImportArgs(const std::vector<std::string>& args, ModelImportRequest& request) {
    ModelImportOptions& options = request.options;
    bool optionsEnded = false; // after "--" every argument is a model
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Anything after "--", or anything not beginning with '-', is the model, and only one
        // model may be given.
        if (optionsEnded || a.empty() || a[0] != '-') {
            if (!options.modelPath.empty())
                return {2, "more than one model given"};
            options.modelPath = a;
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "-o" || a == "--up") {
            // -o and --up take the next argument even when it begins with '-', so "-o --force"
            // names a folder called "--force".
            if (i + 1 >= args.size())
                return {2, a + " needs a value"};
            const std::string& v = args[++i];
            if (a == "-o")
                request.folder = v;
            else if (v == "y" || v == "z")
                options.up = v == "y" ? UpAxis::y : UpAxis::z;
            else
                return {2, "--up takes y or z, not '" + v + "'"};
        } else if (a == "--keep-units") {
            options.keepUnits = true;
        } else if (a == "--force") {
            request.force = true;
        } else if (a == "--quiet") {
            options.quiet = true;
        } else if (a == "--verbose") {
            request.verbose = true;
        } else {
            return {2, "unknown option '" + printableText(a) +
                           "' (a model whose name begins with '-' follows \"--\")"};
        }
    }
    // A default StepResult, which the caller treats as done; a missing model is left for the
    // caller to catch.
    return {};
}

// Moves the staging folder's files into outDir: a new folder at once; into
// an existing one file by file, images first and the scene file last, after
// checking that nothing would be replaced without force. The staging folder
// is gone afterwards either way.
StepResult moveIntoPlace(const std::string& staging, const std::string& outDir, bool outExists,
                         bool force) {
    // When the folder did not exist, it is made by renaming the staging folder itself. This is a
    // single rename within one filesystem, because staging was created beside outDir.
    if (!outExists) {
        if (::rename(staging.c_str(), outDir.c_str()) == 0)
            return {};
        // errno is saved before removeStaging, whose calls can overwrite it.
        const int error = errno;
        removeStaging(staging);
        return {1, "cannot create " + printableText(outDir) + ": " + std::strerror(error)};
    }
    std::vector<std::string> names = filesIn(staging);
    // Every clash is checked before anything moves, so a refusal leaves the existing folder
    // untouched.
    for (const std::string& name : names) {
        if (!force && exists(outDir + "/" + name)) {
            removeStaging(staging);
            return {2, printableText(outDir) + "/" + name + " exists (--force replaces it)"};
        }
    }
    // The scene file is moved last whether or not it was staged, so it appears only after every
    // other file is in place. If the import wrote no scene file, that last rename fails with
    // status 1.
    std::erase(names, std::string(kSceneFileName));
    names.push_back(kSceneFileName);
    for (const std::string& name : names) {
        // On a failure partway through, the files already moved stay in outDir; only what is left
        // in staging is removed.
        if (::rename((staging + "/" + name).c_str(), (outDir + "/" + name).c_str()) != 0) {
            const int error = errno;
            removeStaging(staging);
            return {1, "cannot move " + name + " into " + printableText(outDir) + ": " +
                           std::strerror(error)};
        }
    }
    ::rmdir(staging.c_str());
    return {};
}

// The import itself, in its confined child, into the staging folder.
StepResult importGuarded(const ModelImportRequest& request, const std::string& staging,
                         std::uint64_t modelBytes, std::ostream& notes) {
    ModelImportOptions options = request.options;
    options.sceneDir = staging;
    // Limits are derived from the model's size in bytes, and the caller's deadline, if any,
    // replaces the derived one.
    GuardLimits limits = guardLimitsFor(modelBytes);
    limits.deadline = request.deadline;
    const std::string& model = options.modelPath;
    // The child is confined before it touches the model: it reads the
    // model's folder tree and writes the staging folder, nothing else.
    const auto work = [&]() -> StepResult {
        // Loaded before confinement, which afterwards lets the child read only the model's folder
        // tree.
        loadImageReaders();
        const Confinement confinement = confineImportChild(ModelFolders(model).roots(), staging);
        if (request.verbose)
            std::cerr << "scenetool: " << printableText(model) << ": " << confinement.describe()
                      << "\n";
        options.endsProcess = true; // the child ends with the import
        return importModel(options, std::cerr);
    };
    StepResult result = runGuarded(work, limits, model, notes);
    // A nonzero guardInterruption turns a success into status 1, so the caller removes the staging
    // folder instead of moving it into place.
    if (result.status == 0 && guardInterruption() != 0)
        result.status = 1;
    // Any other status from the child becomes 1, which keeps the results to 0, 1 and 2.
    if (result.status != 0 && result.status != 2)
        result.status = 1;
    return result;
}

} // namespace

StepResult importModelFolder(const ModelImportRequest& request, std::ostream& notes) {
    const std::string& model = request.options.modelPath;
    std::string outDir = request.folder.empty() ? defaultImportFolder(model) : request.folder;
    // Trailing slashes are trimmed so that parentOf and baseOf see the folder's own name: "out/"
    // becomes "out", and staging becomes "./.out.import-XXXXXX".
    while (outDir.size() > 1 && outDir.back() == '/')
        outDir.pop_back();
    struct stat st {};
    // The model's size, taken here, sets the guard's limits; a model that cannot be stat'ed fails
    // before any folder is made.
    if (::stat(model.c_str(), &st) != 0)
        return {1, printableText(model) + ": " + std::strerror(errno)};
    bool outIsDir = false;
    const bool outExists = exists(outDir, &outIsDir);
    if (outExists && !outIsDir)
        return {2, printableText(outDir) + " exists and is not a folder"};
    const std::string target = outDir + "/" + kSceneFileName;
    // An early check for the usual clash. moveIntoPlace checks every staged file again before it
    // moves anything.
    if (outExists && exists(target) && !request.force)
        return {2, printableText(target) + " exists (--force replaces it)"};

    // A stop signal from here on lets the staging folder be removed first.
    const StopSignalWatch watch;
    // mkdtemp replaces the six X's in place, which is why the string's own writable buffer is
    // passed to it.
    std::string staging = parentOf(outDir) + "/." + baseOf(outDir) + ".import-XXXXXX";
    if (::mkdtemp(staging.data()) == nullptr)
        return {1, "cannot create a folder beside " + printableText(outDir) + ": " +
                       std::strerror(errno)};
    const StepResult imported =
        importGuarded(request, staging, static_cast<std::uint64_t>(st.st_size), notes);
    // A failed import removes the staging folder here; on success, moveIntoPlace either renames it
    // or empties and removes it.
    if (!imported.done()) {
        removeStaging(staging);
        return imported;
    }
    return moveIntoPlace(staging, outDir, outExists, request.force);
}

int runModelImport(const std::vector<std::string>& args, std::ostream& /*out*/, std::ostream& err) {
    ModelImportRequest request;
    // Bad arguments print the reason and the usage, then return the parse status.
    if (const StepResult parsed = parseImportArgs(args, request); !parsed.done()) {
        err << "scenetool import: " << parsed.reason << "\n" << kUsage;
        return parsed.status;
    }
    // With no model given, only the usage is printed.
    if (request.options.modelPath.empty()) {
        err << kUsage;
        return 2;
    }
    // Progress is turned on only when --quiet was not given and stderr is a terminal, so piped or
    // logged stderr gets no progress output.
    request.options.progress = !request.options.quiet && ::isatty(STDERR_FILENO) == 1;
    // err is also the notes stream, so the import's notes and warnings go to stderr.
    const StepResult result = importModelFolder(request, err);
    // Refusals of the command's own (status 2) say so; the rest are about a
    // file.
    if (!result.done() && !result.reason.empty())
        err << (result.status == 2 ? "scenetool import: " : "scenetool: ") << result.reason << "\n";
    return result.status;
}
