#include "tools/scenetool/thumbnail_command.h"

#include "tools/scenetool/render_command.h"

#include <QByteArray>
#include <QtGlobal>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

void timeIsUp(int) {
    if (pendingFile[0] != '\0')
        ::unlink(pendingFile);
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

} // namespace

int runSceneThumbnail(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> files;
    double timeLimit = kThumbnailTimeLimitSeconds;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--time-limit") {
            const std::string_view text = i + 1 < args.size() ? args[++i] : std::string_view();
            double seconds = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
                !(seconds >= 0.001 && seconds <= 3600)) {
                err << "scenetool thumbnail: --time-limit needs a number of seconds from 0.001 "
                       "to 3600\n";
                return 2;
            }
            timeLimit = seconds;
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 3) {
        err << "scenetool thumbnail: give INPUT OUTPUT SIZE (" << files.size() << " given)\n";
        return 2;
    }
    const std::string& input = files[0];
    const std::string& output = files[1];
    const auto size = wholeNumber(files[2], 8, kThumbnailMaxSize);
    if (!size) {
        err << "scenetool thumbnail: SIZE must be a whole number from 8 to " << kThumbnailMaxSize
            << ", not '" << files[2] << "'\n";
        return 2;
    }

    // Everything from here on, reading the scene included, is bounded in time.
    std::signal(SIGALRM, timeIsUp);
    setTimeLimit(timeLimit);

    // Drawn into a .png beside OUTPUT (whatever OUTPUT's name), then moved
    // over it: OUTPUT is either the whole picture or untouched.
    std::error_code ec;
    const fs::path target = fs::absolute(output, ec);
    std::string pending = (target.parent_path() / ".scenetool-thumbnail-XXXXXX.png").string();
    if (ec || pending.size() >= sizeof pendingFile) {
        err << "scenetool thumbnail: " << output << ": name too long\n";
        return 1;
    }
    const int fd = ::mkstemps(pending.data(), 4);
    if (fd < 0) {
        err << "scenetool thumbnail: cannot write beside " << output << ": " << std::strerror(errno)
            << "\n";
        return 1;
    }
    ::close(fd);
    std::memcpy(pendingFile, pending.c_str(), pending.size() + 1);

    // A thumbnailer runs without the desktop's display (often in a sandbox).
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    const std::string pictureSize = std::to_string(*size) + "x" + std::to_string(*size * 3 / 4);
    std::ostringstream renderErr;
    const int status =
        runSceneRender({input, "-o", pending, "--size", pictureSize}, out, renderErr);
    if (status != 0 || ::rename(pending.c_str(), target.c_str()) != 0) {
        setTimeLimit(0);
        ::unlink(pending.c_str());
        pendingFile[0] = '\0';
        std::string message = renderErr.str();
        const std::string prefix = "scenetool render: ";
        if (message.rfind(prefix, 0) == 0)
            message.erase(0, prefix.size());
        err << "scenetool thumbnail: "
            << (message.empty() ? "cannot write " + output + "\n" : message);
        return 1;
    }
    setTimeLimit(0);
    pendingFile[0] = '\0';
    return 0;
}
