// Message boxes, the colour dialog, GDI capture and the clipboard.

#include "viewer/clipboard_copy.h"
#include "window_fixture.h"

#include <QColorDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <thread>

using namespace winapi_test;

namespace {

// Answers the next modal dialog from inside its modal loop.
template <class Dialog> void answerNextDialog(std::function<void(Dialog*)> answer) {
    // The timer is created on the heap and started before the caller opens the dialog, because it
    // has to fire inside that dialog's modal loop after this function has returned. Every 5 ms it
    // checks the active modal widget. A dialog that is modal but not yet visible is polled again
    // on the next tick. The timer stops and schedules its own deletion before calling the answer,
    // so each call answers at most one dialog.
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            if (!dialog->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            answer(dialog);
        }
    });
    poll->start();
}

// Builds width*height pixels in row-major order as 0x00RRGGBB: red is x*7, green is y*5 and blue
// is x+y, each masked to one byte. For example, x=40, y=3 gives red 280&0xFF=0x18, green 0x0F and
// blue 0x2B, so the pixel is 0x180F2B.
std::vector<std::uint32_t> gradient(int width, int height) {
    std::vector<std::uint32_t> p(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint32_t>(
                ((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x + y) & 0xFF));
    return p;
}

} // namespace

TEST_F(WindowTest, MessageBoxSeamGetsTextCaptionAndType) {
    ASSERT_NE(create(), nullptr);
    std::string text;
    bool captionWasNull = false;
    UINT type = 0;
    HWND owner = nullptr;
    // The handler takes the place of the real box and records everything MessageBoxA passes to it.
    // Its IDOK becomes the call's return value.
    winapi::testing::setMessageBoxHandler(
        [&](HWND o, const std::string& t, const char* caption, UINT ty) {
            owner = o;
            text = t;
            captionWasNull = caption == nullptr;
            type = ty;
            return IDOK;
        });
    EXPECT_EQ(MessageBoxA(window, "Could not create scene!", nullptr, MB_ICONERROR), IDOK);
    EXPECT_EQ(owner, window);
    EXPECT_EQ(text, "Could not create scene!");
    EXPECT_TRUE(captionWasNull);
    EXPECT_EQ(type, MB_ICONERROR);
    // Pins the numeric value of the flag as well as its name.
    EXPECT_EQ(type, 0x10u);
}

TEST_F(WindowTest, RealMessageBoxIsAModalErrorBoxDuringWhichTheWindowKeepsWorking) {
    ASSERT_NE(create(), nullptr);
    settle();
    // Settled first and then cleared, so only messages that arrive while the box is open are
    // counted below.
    recorder.log.clear();
    bool sawBox = false;
    answerNextDialog<QMessageBox>([&](QMessageBox* box) {
        sawBox = true;
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->windowTitle(), "Error");
        EXPECT_EQ(box->text(), "Could not create scene!");
        EXPECT_EQ(box->buttons().size(), 1);
        // The window procedure is entered again while the box is open: posted messages and
        // paints reach it.
        PostMessageA(window, WM_USER + 1, 0, 0);
        InvalidateRect(window, nullptr, FALSE);
        // OK is clicked 50 ms later, which leaves the modal loop time to dispatch the posted
        // message and the paint while the box is still up.
        QTimer::singleShot(50, box, [box] { box->button(QMessageBox::Ok)->click(); });
    });
    EXPECT_EQ(MessageBoxA(window, "Could not create scene!", nullptr, MB_ICONERROR), IDOK);
    EXPECT_TRUE(sawBox);
    // Exactly one: the posted message is dispatched once, during the box's own loop.
    EXPECT_EQ(recorder.count(WM_USER + 1), 1);
    EXPECT_GE(recorder.count(WM_PAINT), 1);
}

TEST_F(WindowTest, ChooseColorSeamSeesTheRequestAndItsAnswerIsKept) {
    // CHOOSECOLORA's custom-colour array holds 16 entries. Slot 2 is seeded so the handler can
    // confirm it sees the caller's own array.
    COLORREF custom[16] = {};
    custom[2] = RGB(1, 2, 3);
    CHOOSECOLORA cc{};
    cc.lStructSize = sizeof(cc);
    cc.rgbResult = 0x808080;
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    // The handler stands in for the dialog and writes its answer back through the request.
    winapi::testing::setChooseColorHandler([](CHOOSECOLORA& r) {
        EXPECT_EQ(r.rgbResult, 0x808080u);
        EXPECT_EQ(r.lpCustColors[2], RGB(1, 2, 3));
        r.rgbResult = RGB(255, 0, 0);
        r.lpCustColors[5] = RGB(9, 9, 9);
        return TRUE;
    });
    EXPECT_TRUE(ChooseColorA(&cc));
    // RGB(255,0,0) reads as 0x0000FF because a COLORREF keeps red in its low byte.
    EXPECT_EQ(cc.rgbResult, 0x0000FFu);
    EXPECT_EQ(custom[5], RGB(9, 9, 9));

    cc.lStructSize = 36; // the 32-bit layout's size is taken as well
    // From here on the handler answers FALSE. Each of the calls below therefore returns FALSE
    // whether the layer refuses the request or passes it to the handler.
    winapi::testing::setChooseColorHandler([](CHOOSECOLORA&) { return FALSE; });
    EXPECT_FALSE(ChooseColorA(&cc));
    cc.lStructSize = 12;
    EXPECT_FALSE(ChooseColorA(&cc));
    cc.lStructSize = sizeof(cc);
    cc.lpCustColors = nullptr;
    EXPECT_FALSE(ChooseColorA(&cc));
}

TEST_F(WindowTest, RealColourDialogOpensOnTheRequestAndCopiesCustomColoursBack) {
    ASSERT_NE(create(), nullptr);
    settle();
    // Slot i holds RGB(i*10, 20, 30), so slot 3 is RGB(30,20,30). The dialog must show that same
    // colour as its custom colour 3, which shows the caller's array is loaded into the dialog
    // before it opens.
    COLORREF custom[16];
    for (int i = 0; i < 16; ++i)
        custom[i] = RGB(static_cast<BYTE>(i * 10), 20, 30);
    CHOOSECOLORA cc{};
    cc.lStructSize = sizeof(cc);
    cc.rgbResult = 0x808080;
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;

    // Accepting pure red; the user also added a custom colour.
    answerNextDialog<QColorDialog>([&](QColorDialog* dialog) {
        EXPECT_TRUE(dialog->testOption(QColorDialog::DontUseNativeDialog));
        // CC_RGBINIT with rgbResult 0x808080 opens the dialog on mid grey.
        EXPECT_EQ(dialog->currentColor(), QColor(0x80, 0x80, 0x80));
        EXPECT_EQ(QColorDialog::customColor(3), QColor(30, 20, 30));
        PostMessageA(window, WM_USER + 1, 0, 0);
        // Stands in for the user saving a custom colour. It must come back in custom[4].
        QColorDialog::setCustomColor(4, QColor(1, 2, 3));
        dialog->setCurrentColor(QColor(255, 0, 0));
        QTimer::singleShot(20, dialog, [dialog] { dialog->accept(); });
    });
    EXPECT_TRUE(ChooseColorA(&cc));
    EXPECT_EQ(cc.rgbResult, 0x000000FFu); // a COLORREF: red in the low byte
    EXPECT_EQ(custom[4], RGB(1, 2, 3));
    // A slot the user did not touch comes back unchanged.
    EXPECT_EQ(custom[3], RGB(30, 20, 30));
    EXPECT_EQ(recorder.count(WM_USER + 1), 1); // dispatched during the dialog

    // Cancelling leaves rgbResult as it was and says so.
    cc.rgbResult = 0x808080;
    // Blue is picked and then the dialog is cancelled, so the blue must not reach rgbResult.
    answerNextDialog<QColorDialog>([](QColorDialog* dialog) {
        dialog->setCurrentColor(QColor(0, 0, 255));
        QTimer::singleShot(20, dialog, [dialog] { dialog->reject(); });
    });
    EXPECT_FALSE(ChooseColorA(&cc));
    EXPECT_EQ(cc.rgbResult, 0x808080u);
}

TEST_F(WindowTest, CopyPutsTheClientAreaAsShownOnTheClipboard) {
    ASSERT_NE(create(), nullptr);
    // The client area is set to match the 96x64 picture, so the copy and the picture line up pixel
    // for pixel.
    ASSERT_TRUE(winapi::testing::setClientSize(window, 96, 64));
    const auto picture = gradient(96, 64);
    bool painted = false;
    // On WM_PAINT the hook presents the gradient between BeginPaint and EndPaint, with a stride of
    // 96*4 bytes. The flag lets pumpUntil wait for that paint.
    recorder.hook = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT)
            return std::nullopt;
        PAINTSTRUCT ps{};
        BeginPaint(h, &ps);
        PresentDevicePixels(h, picture.data(), 96, 64, 96 * 4);
        EndPaint(h, &ps);
        painted = true;
        return 0;
    };
    InvalidateRect(window, nullptr, FALSE);
    ASSERT_TRUE(pumpUntil([&] { return painted; }));

    // Counting live GDI objects before and after the copy shows whether any bitmap or device
    // context was left behind.
    const int gdiBefore = winapi::testing::liveGdiObjects();
    copyClientAreaToClipboard(window, 96, 64);
    // The bitmap went to the clipboard; the device contexts are gone: nothing is left over.
    EXPECT_EQ(winapi::testing::liveGdiObjects(), gdiBefore);

    const auto clip = winapi::testing::clipboardImage();
    ASSERT_EQ(clip.width, 96);
    ASSERT_EQ(clip.height, 64);
    // An exact match means the copy reads the client area at its device-pixel resolution.
    EXPECT_EQ(clip.pixels, picture);

    // A copy larger than the client area keeps the picture and leaves the rest black.
    copyClientAreaToClipboard(window, 100, 70);
    const auto larger = winapi::testing::clipboardImage();
    ASSERT_EQ(larger.width, 100);
    // (95,63) is the last pixel of the picture: index 63*96+95, which is picture.back().
    EXPECT_EQ(larger.at(95, 63), picture.back());
    EXPECT_EQ(larger.at(99, 69), 0u);
}

TEST_F(WindowTest, GdiRefusesBadSizesAndMisuse) {
    ASSERT_NE(create(), nullptr);
    // The window's device context is the source for every call below and is released at the end.
    HDC screen = GetDC(window);
    ASSERT_NE(screen, nullptr);
    // Zero width, negative height, an oversized bitmap and an unknown device-context handle are
    // each refused with null.
    EXPECT_EQ(CreateCompatibleBitmap(screen, 0, 10), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(screen, 10, -1), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(screen, 100000, 100000), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(reinterpret_cast<HDC>(0x1234), 10, 10), nullptr);

    HDC a = CreateCompatibleDC(screen);
    HDC b = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 4, 4);
    ASSERT_NE(bitmap, nullptr);
    // Once the bitmap is selected into a, selecting it into b fails, and deleting it fails until a
    // is deleted.
    EXPECT_NE(SelectObject(a, bitmap), nullptr);
    EXPECT_EQ(SelectObject(b, bitmap), nullptr); // one device context at a time
    EXPECT_FALSE(DeleteObject(bitmap));          // still selected
    EXPECT_FALSE(StretchBlt(a, 0, 0, 4, 4, screen, 0, 0, 4, 4, 0x00EE0086)); // SRCPAINT
    // A negative destination width is refused rather than mirroring the image.
    EXPECT_FALSE(StretchBlt(a, 0, 0, -4, 4, screen, 0, 0, 4, 4, SRCCOPY));

    // Scaling doubles each pixel.
    std::vector<std::uint32_t> two = {0x112233, 0x445566, 0x778899, 0xAABBCC};
    // Presents a 2x2 picture with a stride of 8 bytes (2 pixels * 4 bytes).
    PresentDevicePixels(window, two.data(), 2, 2, 8);
    // Stretching 2x2 to 4x4 doubles each source pixel. In the 4x4 row-major result, bits[0] and
    // bits[1] come from source (0,0), bits[3] (x=3) from source (1,0), and bits[15] from source
    // (1,1).
    EXPECT_TRUE(StretchBlt(a, 0, 0, 4, 4, screen, 0, 0, 2, 2, SRCCOPY));
    std::uint32_t bits[16] = {};
    EXPECT_EQ(GetBitmapBits(bitmap, sizeof bits, bits), static_cast<LONG>(sizeof bits));
    EXPECT_EQ(bits[0], 0x112233u);
    EXPECT_EQ(bits[1], 0x112233u);
    EXPECT_EQ(bits[3], 0x445566u);
    EXPECT_EQ(bits[15], 0xAABBCCu);
    EXPECT_EQ(GetBitmapBits(bitmap, 6, bits), 6); // never more than asked
    BITMAP info{};
    // GetObjectA fills the whole BITMAP and reports the bitmap as 4 wide at 32 bits per pixel.
    EXPECT_EQ(GetObjectA(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 4);
    EXPECT_EQ(info.bmBitsPixel, 32);

    // Clipboard calls need the clipboard open.
    EXPECT_EQ(SetClipboardData(CF_BITMAP, bitmap), nullptr);
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_FALSE(CloseClipboard());

    DeleteDC(a);
    DeleteDC(b);
    EXPECT_TRUE(DeleteObject(bitmap));
    ReleaseDC(window, screen);
    // The first DeleteDC removed a, so a second DeleteDC on it fails.
    EXPECT_FALSE(DeleteDC(a)); // gone
}

TEST_F(WindowTest, ScreenShowsOneDevicePixelPerPresentedPixel) {
    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(winapi::testing::setClientSize(window, 64, 32));
    // The ratio between device pixels and Qt's logical units. It is 1 unless the run sets a scale
    // factor.
    const double ratio = client()->devicePixelRatioF();
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) { // the high-density run
        ASSERT_EQ(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }
    // 64 device pixels make 64/ratio logical units, for example 32 at a ratio of 2.
    EXPECT_EQ(client()->width(), static_cast<int>(std::lround(64 / ratio)));
    // A one-pixel checkerboard blurs at once if pixels are scaled.
    std::vector<std::uint32_t> checker(64 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            checker[static_cast<std::size_t>(y * 64 + x)] = ((x + y) & 1) ? 0xFFFFFFu : 0x000000u;
    bool painted = false;
    recorder.hook = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT)
            return std::nullopt;
        PAINTSTRUCT ps{};
        BeginPaint(h, &ps);
        PresentDevicePixels(h, checker.data(), 64, 32, 64 * 4);
        EndPaint(h, &ps);
        painted = true;
        return 0;
    };
    InvalidateRect(window, nullptr, FALSE);
    ASSERT_TRUE(pumpUntil([&] { return painted; }));
    // The grab is taken at device resolution, so a 64x32 image means one screen pixel for each
    // presented pixel.
    const QImage screen = client()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.width(), 64);
    ASSERT_EQ(screen.height(), 32);
    // The alpha byte is masked off, and every pixel must equal its checkerboard value exactly.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(screen.pixel(x, y) & 0xFFFFFFu, checker[static_cast<std::size_t>(y * 64 + x)])
                << x << "," << y;
}

TEST_F(WindowTest, PendingQuitEndsModalDialogsUnansweredAndStaysPending) {
    ASSERT_NE(create(), nullptr);
    // A program that is ending shows no more dialogs: both return at once, unanswered.
    PostQuitMessage(4);
    // With a quit pending, the box is never shown and the call returns IDOK straight away.
    EXPECT_EQ(MessageBoxA(window, "Could not create scene!", nullptr, MB_ICONERROR), IDOK);
    COLORREF custom[16] = {};
    CHOOSECOLORA cc{};
    cc.lStructSize = sizeof(cc);
    cc.rgbResult = 0x808080;
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    // The colour dialog reports no answer and leaves rgbResult untouched.
    EXPECT_FALSE(ChooseColorA(&cc));
    EXPECT_EQ(cc.rgbResult, 0x808080u);
    MSG m{};
    // GetMessageA still finds WM_QUIT (return value 0) carrying the code 4, so the dialogs did not
    // consume the quit.
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.wParam, 4u);

    // A quit posted from another thread while a box is open closes the box.
    bool sawBox = false;
    // This answer leaves the box open, so only the quit posted by the thread can end it.
    answerNextDialog<QMessageBox>([&](QMessageBox*) { sawBox = true; });
    // Posts the quit 150 ms later from another thread, while MessageBoxA is blocked in its modal
    // loop.
    std::thread quitter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        PostQuitMessage(5);
    });
    EXPECT_EQ(MessageBoxA(window, "Could not create scene!", nullptr, MB_ICONERROR), IDOK);
    quitter.join();
    EXPECT_TRUE(sawBox);
    // No modal widget remains once the quit has closed the box.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.wParam, 5u);
}
