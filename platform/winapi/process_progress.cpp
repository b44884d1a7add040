// RunProcessWithProgressA: a child process waited for with a modal loop, and the progress
// dialog with its Cancel button that shows while a long one runs.

#include "platform/winapi/internal.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProgressDialog>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include <signal.h>
#include <unistd.h>

namespace winapi::detail {

namespace {

// Keeps the last `Capacity - 1` bytes written to it, so a child that writes without end costs
// bounded memory.
template <std::size_t Capacity> struct Tail {
    std::string bytes;
    void append(const QByteArray& more) {
        bytes.append(more.constData(), static_cast<std::size_t>(more.size()));
        if (bytes.size() > Capacity - 1)
            bytes.erase(0, bytes.size() - (Capacity - 1));
    }
    void copyTo(char (&out)[Capacity]) const {
        std::memcpy(out, bytes.data(), bytes.size());
        out[bytes.size()] = '\0';
    }
};

// Ends the child's whole process group (the child and whatever it started).
void endGroup(const QProcess& process, int signal) {
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), signal);
}

} // namespace

} // namespace winapi::detail

using namespace winapi::detail;

BOOL RunProcessWithProgressA(HWND owner, const char* const* argv, int argc, LPCSTR text,
                             DWORD showAfterMs, PROCESSRUNA* result) {
    if (!result || !argv || argc < 1 || !argv[0] || !onGuiThread())
        return FALSE;
    *result = PROCESSRUNA{};
    result->exitCode = -1;
    if (quitPending())
        return FALSE;

    QProcess process;
    process.setProgram(QString::fromUtf8(argv[0]));
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i] ? argv[i] : "");
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    // A group of its own, so that Cancel ends the child's own children too.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    Tail<sizeof(result->output)> output;
    Tail<sizeof(result->error)> error;
    QObject::connect(&process, &QProcess::readyReadStandardOutput,
                     [&] { output.append(process.readAllStandardOutput()); });
    QObject::connect(&process, &QProcess::readyReadStandardError,
                     [&] { error.append(process.readAllStandardError()); });
    bool finished = false;
    QObject::connect(&process, &QProcess::finished, [&] { finished = true; });
    process.start();
    if (!process.waitForStarted(-1)) {
        error.append(process.errorString().toUtf8());
        error.copyTo(result->error);
        return FALSE;
    }
    result->started = TRUE;

    const bool withDialog = haveWidgetsApplication();
    std::unique_ptr<QProgressDialog> dialog;
    QTimer showTimer;
    bool cancelled = false;
    const auto cancel = [&] {
        if (cancelled || finished)
            return;
        cancelled = true;
        endGroup(process, SIGTERM);
    };
    if (withDialog) {
        dialog = std::make_unique<QProgressDialog>(QString::fromUtf8(text ? text : ""),
                                                   QObject::tr("Cancel"), 0, 0, ownerWidget(owner));
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        dialog->setMinimumDuration(static_cast<int>(std::min<DWORD>(showAfterMs, 0x7FFFFFFF)));
        dialog->reset(); // no automatic showing: the timer below decides
        dialog->hide();
        QObject::connect(dialog.get(), &QProgressDialog::canceled, cancel);
        showTimer.setSingleShot(true);
        QObject::connect(&showTimer, &QTimer::timeout, [&] {
            if (!finished)
                dialog->show();
        });
        showTimer.start(static_cast<int>(std::min<DWORD>(showAfterMs, 0x7FFFFFFF)));
    }

    // A child that ignores the polite signal is ended for good a few seconds later.
    QElapsedTimer sinceCancel;
    QTimer poll;
    poll.start(100); // the loop wakes to look at the grace period
    while (!finished) {
        pumpModalLoopOnce();
        if (!finished && quitPending())
            cancel();
        if (cancelled && !finished) {
            if (!sinceCancel.isValid())
                sinceCancel.start();
            else if (sinceCancel.elapsed() > 3000)
                endGroup(process, SIGKILL);
        }
    }
    if (dialog)
        dialog->hide();
    output.append(process.readAllStandardOutput());
    error.append(process.readAllStandardError());
    output.copyTo(result->output);
    error.copyTo(result->error);
    result->cancelled = cancelled ? TRUE : FALSE;
    if (process.exitStatus() == QProcess::NormalExit)
        result->exitCode = process.exitCode();
    return cancelled || quitPending() ? FALSE : TRUE;
}
