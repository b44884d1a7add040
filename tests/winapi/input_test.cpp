// Mouse, wheel and dropped files as messages; the file dialog; a child process run behind the
// progress dialog.

#include "window_fixture.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace winapi_test;

namespace {

// Delivers the event synchronously, so its message has been recorded by the time this returns. The
// global position is mapped from the widget position.
void sendMouse(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButton button,
               Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, held, modifiers);
    QApplication::sendEvent(widget, &event);
}

// The position a message carries, in device pixels.
LPARAM devicePoint(QWidget* widget, QPointF logical) {
    // Scales the logical position by the device-pixel ratio and rounds it. Each coordinate goes
    // through SHORT so that a negative value is stored as a two's-complement word. For example,
    // (30,40) at ratio 1.5 becomes (45,60), and x=-12 at ratio 1 becomes the word 0xFFF4.
    const double r = widget->devicePixelRatioF();
    return MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(std::lround(logical.x() * r))),
                      static_cast<WORD>(static_cast<SHORT>(std::lround(logical.y() * r))));
}

// A process that has ended: gone, or a zombie waiting for its parent.
bool processEnded(pid_t pid) {
    // A missing /proc entry means the process is gone and has been reaped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    // The state letter sits one space after the last ')'. The search starts from the end because
    // the command name inside the parentheses may itself contain ')' or spaces. For example, in
    // "123 (sh) Z ..." the character at close+2 is 'Z'.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

template <class Widget> Widget* visibleTopLevel() {
    // Returns the first visible top-level widget of the requested type, or null if there is none.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<Widget*>(w); found && found->isVisible())
            return found;
    return nullptr;
}

std::string tempPath(const std::string& name) {
    std::string dir = testing::TempDir();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    // The process id keeps concurrent test runs from sharing files, and the separator is added
    // only when TempDir lacks one.
    return dir + "winapi-input-" + std::to_string(::getpid()) + "-" + name;
}

} // namespace

TEST_F(WindowTest, MouseButtonsMovesAndTheirKeysBecomeMessagesInDevicePixels) {
    ASSERT_NE(create(), nullptr);
    settle();
    recorder.log.clear();
    QWidget* area = client();
    const struct {
        Qt::MouseButton button;
        UINT down;
        UINT up;
        WPARAM flag;
    } buttons[] = {{Qt::LeftButton, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON},
                   {Qt::RightButton, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON},
                   {Qt::MiddleButton, WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.down);
        recorder.log.clear();
        const QPointF start(30, 40);
        const QPointF moved(75, 22);
        // Pressed with Shift and moved with Ctrl, so the down message must carry MK_SHIFT and the
        // move message MK_CONTROL, each together with the button's own flag.
        sendMouse(area, QEvent::MouseButtonPress, start, b.button, b.button, Qt::ShiftModifier);
        sendMouse(area, QEvent::MouseMove, moved, Qt::NoButton, b.button, Qt::ControlModifier);
        // The release lists no held buttons, so its wParam must be 0.
        sendMouse(area, QEvent::MouseButtonRelease, moved, b.button, Qt::NoButton);
        ASSERT_EQ(recorder.count(b.down), 1);
        ASSERT_EQ(recorder.count(WM_MOUSEMOVE), 1);
        ASSERT_EQ(recorder.count(b.up), 1);
        // recorder.only returns the recorded messages of one type, in the order they arrived.
        const Message down = recorder.only(b.down)[0];
        EXPECT_EQ(down.wParam, b.flag | MK_SHIFT);
        EXPECT_EQ(down.lParam, devicePoint(area, start));
        const Message move = recorder.only(WM_MOUSEMOVE)[0];
        EXPECT_EQ(move.wParam, b.flag | MK_CONTROL);
        EXPECT_EQ(GET_X_LPARAM(move.lParam), std::lround(moved.x() * area->devicePixelRatioF()));
        EXPECT_EQ(GET_Y_LPARAM(move.lParam), std::lround(moved.y() * area->devicePixelRatioF()));
        EXPECT_EQ(recorder.only(b.up)[0].wParam, 0u) << "no button is held after the release";
    }

    // A drag that leaves the client area reports positions outside it, signed.
    recorder.log.clear();
    sendMouse(area, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton);
    // The move ends above and to the left of the area. GET_X_LPARAM and GET_Y_LPARAM sign-extend,
    // so the negative device coordinates read back intact.
    sendMouse(area, QEvent::MouseMove, QPointF(-12, -7), Qt::NoButton, Qt::LeftButton);
    sendMouse(area, QEvent::MouseButtonRelease, QPointF(-12, -7), Qt::LeftButton, Qt::NoButton);
    const auto moves = recorder.only(WM_MOUSEMOVE);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), std::lround(-12 * area->devicePixelRatioF()));
    EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), std::lround(-7 * area->devicePixelRatioF()));
}

TEST_F(WindowTest, WheelTurnsArriveInEighthsOfADegreeWithTheirSign) {
    ASSERT_NE(create(), nullptr);
    settle();
    // A notch forward and back, a fine wheel's fraction of one, and no vertical turn at all.
    const struct {
        int angle;
        int messages;
    } turns[] = {{WHEEL_DELTA, 1}, {-WHEEL_DELTA, 1}, {15, 1}, {-3 * WHEEL_DELTA, 1}, {0, 0}};
    for (const auto& t : turns) {
        SCOPED_TRACE(t.angle);
        recorder.log.clear();
        const QPointF at(50, 60);
        QWheelEvent wheel(at, client()->mapToGlobal(at), QPoint(), QPoint(7, t.angle),
                          Qt::RightButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(client(), &wheel);
        const auto wheels = recorder.only(WM_MOUSEWHEEL);
        ASSERT_EQ(static_cast<int>(wheels.size()), t.messages);
        if (t.messages == 0)
            continue;
        EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[0].wParam), t.angle);
        // The key-state half reports the held right button.
        EXPECT_EQ(GET_KEYSTATE_WPARAM(wheels[0].wParam), MK_RBUTTON);
    }
}

TEST_F(WindowTest, DroppedFilesArriveOnlyWhenAcceptedAndTheirHandleEndsWithTheMessage) {
    ASSERT_NE(create(), nullptr);
    settle();
    const std::string plain = "/tmp/scene folder/trans.dat";
    // The second path holds multibyte characters, so its length in bytes differs from its length
    // in characters.
    const std::string wide = "/tmp/모델/duck.glb"; // UTF-8, three bytes per syllable
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(plain)),
                   QUrl::fromLocalFile(QString::fromUtf8(wide.c_str()))});

    // Not accepted yet: the drag is refused and nothing arrives.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(client(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    // The drop is sent even though the enter was refused. Nothing must reach the window while
    // DragAcceptFiles is off.
    QDropEvent early(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(client(), &early);
    settle();
    EXPECT_EQ(recorder.count(WM_DROPFILES), 0);

    DragAcceptFiles(window, TRUE);
    QDragEnterEvent accepted(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton,
                             Qt::NoModifier);
    QApplication::sendEvent(client(), &accepted);
    EXPECT_TRUE(accepted.isAccepted());
    // Text that is not a local file is refused even then.
    QMimeData text;
    // The URL is not a local file, so the drag is refused even with drops turned on.
    text.setUrls({QUrl("https://example.org/model.glb")});
    QDragEnterEvent web(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(client(), &web);
    EXPECT_FALSE(web.isAccepted());

    std::vector<std::string> seen;
    UINT count = 0;
    UINT fullLength = 0;
    std::string cut;
    HDROP delivered = nullptr;
    recorder.hook = [&](HWND, UINT m, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_DROPFILES)
            return std::nullopt;
        const auto drop = reinterpret_cast<HDROP>(wParam);
        delivered = drop;
        // Index 0xFFFFFFFF with no buffer asks for the number of files.
        count = DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            // A null buffer returns the path length without its NUL, so the buffer is given one
            // more byte for the terminator and then trimmed to the count copied.
            std::string path(DragQueryFileA(drop, i, nullptr, 0), '\0');
            const UINT copied =
                DragQueryFileA(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
            path.resize(copied);
            seen.push_back(path);
        }
        fullLength = DragQueryFileA(drop, 1, nullptr, 0);
        // A buffer that ends inside the second syllable keeps only whole characters.
        char small[10];
        // Ten bytes leave room for 9 characters plus NUL. "/tmp/" is 5 bytes and the first
        // syllable 3 more, making 8. Byte 9 would start the second syllable, so 8 bytes are
        // copied.
        const UINT n = DragQueryFileA(drop, 1, small, sizeof small);
        cut.assign(small, n);
        EXPECT_EQ(DragQueryFileA(drop, 2, small, sizeof small), 0u) << "no third file";
        return 0; // not finished: the layer releases it after the message
    };
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(client(), &drop);
    // The message reaches the hook through the message loop, so the test pumps until it has been
    // recorded.
    ASSERT_TRUE(pumpUntil([&] { return recorder.count(WM_DROPFILES) == 1; }));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(seen, (std::vector<std::string>{plain, wide}));
    // The full length counts bytes, not characters.
    EXPECT_EQ(fullLength, wide.size());
    EXPECT_EQ(cut, "/tmp/모"); // 9 bytes would split 델
    // The handle is gone once the message has been answered, and a forged one is refused.
    char buffer[64];
    EXPECT_EQ(DragQueryFileA(delivered, 0xFFFFFFFFu, nullptr, 0), 0u);
    EXPECT_EQ(DragQueryFileA(delivered, 0, buffer, sizeof buffer), 0u);
    // A pointer into a local buffer is not a handle the layer issued, so the query answers 0.
    EXPECT_EQ(DragQueryFileA(reinterpret_cast<HDROP>(buffer), 0xFFFFFFFFu, nullptr, 0), 0u);
    DragFinish(delivered); // finishing a released handle does nothing

    // Turned off again: no more drops.
    DragAcceptFiles(window, FALSE);
    QDropEvent late(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(client(), &late);
    settle();
    // Still one: the count includes only the earlier drop.
    EXPECT_EQ(recorder.count(WM_DROPFILES), 1);
}

TEST_F(WindowTest, OpenFileNameComesFromTheDialogWithATypedPath) {
    if (QGuiApplication::platformName() == QStringLiteral("wayland"))
        GTEST_SKIP() << "Qt's line edit asks the compositor's seat for text input as it draws "
                        "its cursor, and a compositor without a seat (headless weston) has none";
    ASSERT_NE(create(), nullptr);
    settle();
    // A real file is written because OFN_FILEMUSTEXIST makes the dialog accept only existing
    // files.
    const std::string file = tempPath("chosen.obj");
    std::ofstream(file) << "v 0 0 0\n";
    // The filter is a list of NUL-separated pairs, a description followed by its patterns. The two
    // pairs must reach the Qt dialog as two name filters, with ';' becoming a space.
    static const char filter[] = "Models\0*.obj;*.ply\0All files\0*\0";

    // The real dialog: the path typed into its name field, then Enter. The completion list the
    // dialog offers while the folder is read may take that Enter: it is closed and Enter pressed
    // again, a bounded number of times (then the dialog is cancelled and the test fails).
    QTimer typist;
    bool typed = false;
    int enters = 0;
    QObject::connect(&typist, &QTimer::timeout, [&] {
        auto* dialog = visibleTopLevel<QFileDialog>();
        if (!dialog)
            return;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        if (!typed) {
            typed = true;
            EXPECT_EQ(dialog->nameFilters(), (QStringList{QStringLiteral("Models (*.obj *.ply)"),
                                                          QStringLiteral("All files (*)")}));
        }
        // The dialog empties the field once it has read its folder: typed (again) until it
        // holds the path.
        if (name->text() != QString::fromStdString(file)) {
            name->clear();
            QTest::keyClicks(name, QString::fromStdString(file));
        }
        // At 20 ms per tick, 200 attempts is about four seconds. The dialog is then cancelled, so
        // GetOpenFileNameA returns FALSE and the ASSERT fails instead of hanging.
        if (++enters > 200) {
            dialog->reject();
            return;
        }
        if (name->completer() && name->completer()->popup())
            name->completer()->popup()->hide();
        QTest::keyClick(name, Qt::Key_Return);
    });
    typist.start(20);
    // "old" must be overwritten by the chosen path.
    char path[512] = "old";
    OPENFILENAMEA request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = window;
    request.lpstrFilter = filter;
    request.nFilterIndex = 1;
    request.lpstrFile = path;
    request.nMaxFile = sizeof path;
    request.Flags = OFN_FILEMUSTEXIST;
    ASSERT_TRUE(GetOpenFileNameA(&request));
    typist.stop();
    EXPECT_EQ(std::string(path), file);
    // nFileOffset points just past the last '/', and nFileExtension just past the last '.'.
    EXPECT_EQ(std::string(path + request.nFileOffset),
              "winapi-input-" + std::to_string(::getpid()) + "-chosen.obj");
    EXPECT_EQ(std::string(path + request.nFileExtension), "obj");

    // Cancel answers FALSE and leaves the buffer alone.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = visibleTopLevel<QFileDialog>()) {
            closer.stop();
            dialog->reject();
        }
    });
    closer.start(20);
    // After Cancel the buffer must still hold this text.
    std::strcpy(path, "kept");
    EXPECT_FALSE(GetOpenFileNameA(&request));
    EXPECT_STREQ(path, "kept");
    std::remove(file.c_str());
}

TEST_F(WindowTest, OpenFileNameMustFitTheBuffer) {
    ASSERT_NE(create(), nullptr);
    settle();
    const std::string file = tempPath("a-rather-long-name-of-a-model.glb");
    char path[512] = "kept";
    OPENFILENAMEA request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = window;
    request.lpstrFile = path;
    // The handler stands in for the dialog and returns a chosen path, so only the buffer-size rule
    // is tested.
    winapi::testing::setOpenFileNameHandler([&](const OPENFILENAMEA&, std::string& chosen) {
        chosen = file;
        return TRUE;
    });
    request.nMaxFile = static_cast<DWORD>(file.size()); // one byte short of the NUL
    EXPECT_FALSE(GetOpenFileNameA(&request));
    EXPECT_STREQ(path, "kept");
    request.nMaxFile = static_cast<DWORD>(file.size() + 1);
    // One byte more makes room for the NUL, and the path is copied whole.
    EXPECT_TRUE(GetOpenFileNameA(&request));
    EXPECT_EQ(std::string(path), file);
    EXPECT_EQ(std::string(path + request.nFileExtension), "glb");
    // An empty handler replaces this one, so a handler that refers to this test's locals is not
    // left installed.
    winapi::testing::setOpenFileNameHandler({});
}

TEST_F(WindowTest, ChildProcessGivesItsExitCodeAndTheEndOfItsOutput) {
    ASSERT_NE(create(), nullptr);
    settle();
    const struct {
        const char* script;
        int exitCode;
        std::string output;
        std::string error;
    } runs[] = {
        {"echo folder; echo 'one line why' >&2; exit 3", 3, "folder\n", "one line why\n"},
        {"printf '%s' ready", 0, "ready", ""},
        // Endless output costs bounded memory: the last bytes are kept.
        {"head -c 100000 /dev/zero | tr '\\0' x; echo end", 0, std::string(4091, 'x') + "end\n",
         ""},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.script);
        // The third argument passed with argv is its count, here 3.
        const char* argv[] = {"/bin/sh", "-c", r.script};
        PROCESSRUNA result{};
        EXPECT_TRUE(RunProcessWithProgressA(window, argv, 3, "Working", 60000, &result));
        EXPECT_TRUE(result.started);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.exitCode, r.exitCode);
        EXPECT_EQ(std::string(result.output), r.output);
        EXPECT_EQ(std::string(result.error), r.error);
    }
    // A program that cannot be run reports that it never started and gives a non-empty error text.
    const char* missing[] = {"/nonexistent/program"};
    PROCESSRUNA result{};
    EXPECT_FALSE(RunProcessWithProgressA(window, missing, 1, "Working", 0, &result));
    EXPECT_FALSE(result.started);
    EXPECT_NE(std::string(result.error), "");
    // A count of 0 fails as well.
    EXPECT_FALSE(RunProcessWithProgressA(window, missing, 0, "Working", 0, &result));
}

TEST_F(WindowTest, CancelInTheProgressDialogEndsTheChildAndWhatItStarted) {
    ASSERT_NE(create(), nullptr);
    settle();
    const std::string pidFile = tempPath("grandchild.pid");
    std::remove(pidFile.c_str());
    // The shell starts sleep in the background, writes that grandchild's pid to the file and
    // waits. Cancel therefore has a second-level process to end.
    const std::string script = "sleep 300 & echo $! > '" + pidFile + "'; wait";
    const char* argv[] = {"/bin/sh", "-c", script.c_str()};
    QString shownText;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        auto* dialog = visibleTopLevel<QProgressDialog>();
        struct stat st {};
        // Cancelling waits until the pid file is non-empty, so the grandchild's pid can be read
        // afterwards.
        if (!dialog || ::stat(pidFile.c_str(), &st) != 0 || st.st_size == 0)
            return; // cancel once the dialog shows and the grandchild runs
        canceller.stop();
        shownText = dialog->labelText();
        // Takes the first push button found in the progress dialog and clicks it as Cancel.
        auto* cancel = dialog->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        cancel->click();
    });
    canceller.start(20);
    PROCESSRUNA result{};
    // A cancelled run returns FALSE but still reports that it started.
    EXPECT_FALSE(RunProcessWithProgressA(window, argv, 3, "Importing duck.glb", 0, &result));
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(shownText, QStringLiteral("Importing duck.glb"));
    EXPECT_EQ(visibleTopLevel<QProgressDialog>(), nullptr) << "the dialog closes with the run";
    pid_t grandchild = 0;
    std::ifstream(pidFile) >> grandchild;
    ASSERT_GT(grandchild, 0);
    // The grandchild ends asynchronously, so the test pumps until /proc shows it gone or a zombie.
    EXPECT_TRUE(pumpUntil([&] { return processEnded(grandchild); }))
        << "the child's own child outlived Cancel";
    // If the check failed, the leftover sleep is killed so it does not outlive the test.
    if (!processEnded(grandchild))
        ::kill(grandchild, SIGKILL);
    std::remove(pidFile.c_str());
}
