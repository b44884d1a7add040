/*
 * Keeps a missing or unreachable display from ending the program in a Qt crash report, and turns
 * it into one plain line instead. exitCleanlyWithoutDisplay installs handler before the
 * application object is made. While guarding, handler holds back every message above debug level
 * and keeps the first one that is not the plugin loader's summary as the reason. A fatal message
 * in that time prints noDisplayMessage's line and exits with status 1. Once the application object
 * exists, connected runs as a pre-routine: it stops guarding, replays the held messages in order
 * to the previous handler and reinstalls that handler.
 */
#include "platform/session/display_check.h"

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace session {

namespace {

// The context's strings are copied into owned byte arrays, so a replay can rebuild a context after
// the original call has returned.
struct HeldMessage {
    QtMsgType type;
    QString text;
    QByteArray category;
    QByteArray file;
    QByteArray function;
    int line;
};

std::mutex lock;
// The lock guards guarding, held, reason and programName, which the handler reads on whatever
// thread Qt logs from.
const char* programName = "";
QtMessageHandler previous = nullptr;
bool guarding = false;
std::vector<HeldMessage> held;
QString reason; // the window system's warning, for the line

void passOn(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (previous)
        previous(type, context, text);
}

// The lock is released before passOn, so a previous handler that logs again re-enters here without
// blocking on this non-recursive mutex.
void handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::unique_lock guard(lock);
    if (!guarding) {
        guard.unlock();
        passOn(type, context, text);
        return;
    }
    // A fatal message while guarding ends the program at once. fflush(nullptr) flushes every
    // stream first, because _Exit skips atexit handlers and stream flushing.
    if (type == QtFatalMsg) {
        const std::string line = noDisplayMessage(programName, std::getenv("WAYLAND_DISPLAY"),
                                                  std::getenv("DISPLAY"), reason.toStdString());
        std::fputs(line.c_str(), stderr);
        std::fputc('\n', stderr);
        std::fflush(nullptr);
        std::_Exit(1);
    }
    // Debug messages are not held and fall through to be passed on at once.
    if (type != QtDebugMsg) {
        // The first is the window system's own reason ("could not connect to
        // display :1"); the plugin loader's summary says nothing more.
        if (reason.isEmpty() && !text.startsWith(QLatin1String("Could not load the Qt platform")))
            reason = text;
        held.push_back(
            {type, text, context.category, context.file, context.function, context.line});
        return;
    }
    guard.unlock();
    passOn(type, context, text);
}

// Runs once the application object exists, its display connected: the
// warnings held meanwhile were not about a missing display after all.
void connected() {
    // The held messages are swapped out under the lock and replayed outside it, for the same
    // reason as in handler.
    std::vector<HeldMessage> pending;
    {
        std::lock_guard guard(lock);
        if (!guarding)
            return;
        guarding = false;
        pending.swap(held);
    }
    for (const HeldMessage& m : pending) {
        const QMessageLogContext context(m.file.constData(), m.line, m.function.constData(),
                                         m.category.constData());
        passOn(m.type, context, m.text);
    }
    qInstallMessageHandler(previous);
}

} // namespace

// An empty variable counts as unset. For example, program "viewer", no WAYLAND_DISPLAY, DISPLAY
// ":1" and why "could not connect to display :1" give "viewer: cannot open a window on DISPLAY=:1
// (could not connect to display :1): set WAYLAND_DISPLAY or DISPLAY to …".
std::string noDisplayMessage(const char* program, const char* waylandDisplay, const char* display,
                             const std::string& why) {
    const bool wayland = waylandDisplay && *waylandDisplay;
    const bool x11 = display && *display;
    std::string line = std::string(program) + ": ";
    if (!wayland && !x11) {
        line += "no display found: set WAYLAND_DISPLAY (Wayland) or DISPLAY (X11) to the "
                "display of a running desktop session";
    } else {
        line += "cannot open a window on ";
        line += wayland ? "WAYLAND_DISPLAY=" + std::string(waylandDisplay) : "";
        line += wayland && x11 ? " or " : "";
        line += x11 ? "DISPLAY=" + std::string(display) : "";
        if (!why.empty())
            line += " (" + why + ")";
        line += ": set WAYLAND_DISPLAY or DISPLAY to the display of a running desktop session";
    }
    return line;
}

// programName and guarding are set under the lock before the handler is installed, so the first
// message the handler sees is already held.
void exitCleanlyWithoutDisplay(const char* program) {
    {
        std::lock_guard guard(lock);
        programName = program;
        guarding = true;
    }
    previous = qInstallMessageHandler(handler);
    qAddPreRoutine(connected);
}

} // namespace session
