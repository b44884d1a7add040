// scenetool thumbnail: a scene drawn as for `scenetool render`, or a model
// imported as by `scenetool import` into a private temporary folder and drawn
// from there, the whole run under one time limit.
#include "tools/scenetool/thumbnail_command.h"

#include "scenefile/scene_format.h"
#include "tools/model/printable_text.h"
#include "tools/scenetool/import_command.h"
#include "tools/scenetool/render_command.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include <sys/time.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The picture is drawn into this file beside OUTPUT and moved over OUTPUT
// when complete; the time limit's handler removes it. A fixed buffer, as the
// handler may only make async-signal-safe calls.
char pendingFile[4096] = "";

// While a model's scene is drawn: the paths of its temporary folder, each
// followed by '\0', everything inside a folder before the folder itself; the
// handler removes them. Built before the time limit is armed again.
const char* volatile temporaryPaths = nullptr;
volatile std::size_t temporaryPathsSize = 0;

// The time limit's handler, and that of SIGINT, SIGTERM and SIGHUP while the
// picture is drawn (a file manager giving up on the thumbnail): removes the
// pending picture and the temporary folder, then ends (by the same signal for
// a stop signal).
void timeIsUp(int sig) {
    if (pendingFile[0] != '\0')
        ::unlink(pendingFile);
    for (std::size_t at = 0; at < temporaryPathsSize;) {
        const char* path = temporaryPaths + at;
        if (::unlink(path) != 0)
            ::rmdir(path);
        at += std::strlen(path) + 1;
    }
    if (sig != SIGALRM) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    static const char message[] = "scenetool thumbnail: time limit reached, no thumbnail\n";
    const ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    ::_exit(1);
}

// Arms (seconds > 0) or disarms (0) the one-shot timer of the time limit.
void setTimeLimit(double seconds) {
    itimerval timer{};
    const auto whole = static_cast<long>(seconds);
    timer.it_value.tv_sec = whole;
    timer.it_value.tv_usec = static_cast<long>((seconds - static_cast<double>(whole)) * 1e6);
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

std::optional<int> wholeNumber(std::string_view text, int low, int high) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high)
        return std::nullopt;
    return v;
}

// Model files are told from scenes as sceneview-open tells them (a file named
// trans.dat is a scene; one of these extensions, in any case, a model), and
// by the signatures the type database knows them by (PLY, binary glTF).
// The extensions, separated by single spaces, come from the build (the
// launcher is configured with the same list).
constexpr std::string_view kModelExtensionWords = SV_MODEL_EXTENSION_WORDS;

bool isModelFile(const std::string& path) {
    const fs::path name = fs::path(path).filename();
    if (name == kSceneFileName)
        return false;
    std::string ext = name.extension().string();
    if (!ext.empty()) {
        ext.erase(0, 1);
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::string words = " " + std::string(kModelExtensionWords) + " ";
        if (ext.find(' ') == std::string::npos && words.find(" " + ext + " ") != std::string::npos)
            return true;
    }
    char head[4] = {};
    std::ifstream file(path, std::ios::binary);
    if (!file.read(head, sizeof head))
        return false;
    const std::string_view start(head, sizeof head);
    return start == "ply\n" || start == "glTF";
}

// Removes the private temporary folder of a model when the run ends, however
// it ends short of the time limit's handler (which removes what the listing
// holds).
class TemporaryFolder {
  public:
    StepResult create() {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "sceneview-thumbnail-XXXXXX").string();
        if (ec || ::mkdtemp(pattern.data()) == nullptr)
            return {1, std::string("cannot create a temporary folder: ") +
                           std::strerror(ec ? ec.value() : errno)};
        path_ = pattern;
        return {};
    }
    // Lists the folder for the time limit's handler, deepest paths first.
    bool list() {
        std::vector<std::string> paths;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end;
             it.increment(ec))
            paths.push_back(it->path().string());
        if (ec)
            return false;
        std::reverse(paths.begin(), paths.end());
        paths.push_back(path_.string());
        listing_.clear();
        for (const std::string& p : paths)
            listing_.insert(listing_.end(), p.c_str(), p.c_str() + p.size() + 1);
        temporaryPaths = listing_.data();
        temporaryPathsSize = listing_.size();
        return true;
    }
    const fs::path& path() const { return path_; }
    ~TemporaryFolder() {
        temporaryPathsSize = 0;
        temporaryPaths = nullptr;
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }

  private:
    fs::path path_;
    std::vector<char> listing_;
};

double secondsLeft(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
}

struct ThumbnailArgs {
    std::string input;
    std::string output;
    int size = 0;
    double timeLimit = kThumbnailTimeLimitSeconds;
};

// The command's arguments; status 2 and the message when they are wrong.
StepResult parseThumbnailArgs(const std::vector<std::string>& args, ThumbnailArgs& parsed) {
    std::vector<std::string> files;
    bool optionsEnded = false; // after "--" every argument is a file or the size
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (optionsEnded) {
            files.push_back(args[i]);
        } else if (args[i] == "--") {
            optionsEnded = true;
        } else if (args[i] == "--time-limit") {
            const std::string_view text = i + 1 < args.size() ? args[++i] : std::string_view();
            double seconds = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
                !(seconds >= 0.001 && seconds <= 3600))
                return {2, "--time-limit needs a number of seconds from 0.001 to 3600"};
            parsed.timeLimit = seconds;
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 3)
        return {2, "give INPUT OUTPUT SIZE (" + std::to_string(files.size()) + " given)"};
    const auto size = wholeNumber(files[2], 8, kThumbnailMaxSize);
    if (!size)
        return {2, "SIZE must be a whole number from 8 to " + std::to_string(kThumbnailMaxSize) +
                       ", not '" + files[2] + "'"};
    parsed.input = files[0];
    parsed.output = files[1];
    parsed.size = *size;
    return {};
}

// Imports the model into the private folder, its guarded child ending by the
// deadline (the timer is off meanwhile, so that the guard can stop and reap
// the child and remove what it wrote); then arms the timer for the rest of
// the run. Sets scene to the imported scene file.
StepResult importForThumbnail(const std::string& input, TemporaryFolder& temporary,
                              std::chrono::steady_clock::time_point deadline, std::string& scene) {
    setTimeLimit(0);
    if (const StepResult made = temporary.create(); !made.done())
        return made;
    ModelImportRequest request;
    request.options.modelPath = input;
    request.options.quiet = true;
    request.folder = (temporary.path() / "scene").string();
    request.deadline = deadline;
    // What the import says besides its result (warnings) is not the
    // thumbnail's to show.
    std::ostringstream notes;
    const StepResult imported = importModelFolder(request, notes);
    const double left = secondsLeft(deadline);
    if (left <= 0)
        return {1, "time limit reached, no thumbnail"};
    if (!imported.done())
        return {1, imported.reason.empty() ? printableText(input) + ": the model cannot be imported"
                                           : imported.reason};
    if (!temporary.list())
        return {1, "cannot read the temporary folder " + temporary.path().string()};
    scene = request.folder + "/" + kSceneFileName;
    setTimeLimit(left);
    return {};
}

// Makes the file beside OUTPUT the picture is drawn into (named `.png`
// whatever OUTPUT's name), and names it to the time limit's handler.
StepResult makePendingFile(const std::string& output, fs::path& target, std::string& pending) {
    std::error_code ec;
    target = fs::absolute(output, ec);
    pending = (target.parent_path() / ".scenetool-thumbnail-XXXXXX.png").string();
    if (ec || pending.size() >= sizeof pendingFile)
        return {1, output + ": name too long"};
    // Made and named to the handler with the time limit's and the stop signals held back, so
    // that no moment leaves the file made but unknown to the handler.
    sigset_t alarmOnly, before;
    sigemptyset(&alarmOnly);
    for (const int sig : {SIGALRM, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&alarmOnly, sig);
    ::sigprocmask(SIG_BLOCK, &alarmOnly, &before);
    const int fd = ::mkstemps(pending.data(), 4);
    const int made = errno;
    if (fd >= 0) {
        ::close(fd);
        std::memcpy(pendingFile, pending.c_str(), pending.size() + 1);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0)
        return {1, "cannot write beside " + output + ": " + std::strerror(made)};
    return {};
}

// Draws the scene into the pending file and moves it over OUTPUT: OUTPUT is
// either the whole picture or untouched.
StepResult drawThumbnail(const std::string& scene, const fs::path& target,
                         const std::string& pending, const ThumbnailArgs& args) {
    // A thumbnailer runs without the desktop's display (often in a sandbox).
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    RenderRequest picture;
    picture.scene = scene;
    picture.output = pending;
    picture.width = args.size;
    picture.height = args.size * 3 / 4;
    picture.format = "PNG";
    const RenderResult rendered = renderScenePicture(picture);
    // The picture is drawn (or has failed): the timer is off before the
    // rename, so that a thumbnail moved into place is never followed by the
    // handler's "no thumbnail" and exit 1.
    setTimeLimit(0);
    const bool moved = rendered.status == 0 && ::rename(pending.c_str(), target.c_str()) == 0;
    if (!moved)
        ::unlink(pending.c_str());
    pendingFile[0] = '\0';
    if (!moved)
        return {1, rendered.status == 0 ? "cannot write " + args.output : rendered.reason};
    return {};
}

// The run after the arguments, bounded in time; its failure's reason.
StepResult makeThumbnail(const ThumbnailArgs& args) {
    // Everything from here on, reading the scene included, is bounded in time.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(args.timeLimit));
    std::signal(SIGALRM, timeIsUp);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        std::signal(sig, timeIsUp);
    setTimeLimit(args.timeLimit);

    // A model is imported into a private folder and its scene drawn from there.
    std::string scene = args.input;
    TemporaryFolder temporary;
    if (isModelFile(args.input))
        if (const StepResult imported = importForThumbnail(args.input, temporary, deadline, scene);
            !imported.done())
            return imported;
    // The paths are made absolute before the scene is read (its reading
    // moves into the scene's folder).
    fs::path target;
    std::string pending;
    if (const StepResult made = makePendingFile(args.output, target, pending); !made.done()) {
        setTimeLimit(0);
        return made;
    }
    return drawThumbnail(scene, target, pending, args);
}

} // namespace

int runSceneThumbnail(const std::vector<std::string>& args, std::ostream& /*out*/,
                      std::ostream& err) {
    ThumbnailArgs parsed;
    StepResult result = parseThumbnailArgs(args, parsed);
    if (result.done())
        result = makeThumbnail(parsed);
    if (!result.done())
        err << "scenetool thumbnail: " << result.reason << "\n";
    return result.status;
}
