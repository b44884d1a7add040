// MessageBoxA, ChooseColorA and GetOpenFileNameA on Qt's dialogs; a hook set by the tests' seam
// library answers them instead when there is one.

#include "platform/winapi/internal.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace winapi::detail {

namespace {

QColor colourOf(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}
COLORREF colorrefOf(const QColor& c) {
    return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()),
               static_cast<BYTE>(c.blue()));
}

// Size of the request record in its 32-bit layout (nine 4-byte fields).
constexpr DWORD kChooseColorSize32 = 36;

} // namespace

MessageBoxHook& messageBoxHook() {
    static MessageBoxHook hook;
    return hook;
}

ChooseColorHook& chooseColorHook() {
    static ChooseColorHook hook;
    return hook;
}

OpenFileNameHook& openFileNameHook() {
    static OpenFileNameHook hook;
    return hook;
}

void keepSettingsInMemory() {
    // Qt's colour dialog keeps its custom colours in a settings file of the user; this layer's
    // programs write no file and read none, so every settings location points where no file
    // can ever be created (below a device node, which is not a directory).
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString nowhere = QStringLiteral("/dev/null/winapi-no-settings");
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
}

// The filter pairs of a request ("Scenes\0*.dat;*.obj\0...\0\0") as Qt name filters
// ("Scenes (*.dat *.obj)"); at most 64 pairs of at most 4 KB each are read.
QStringList nameFiltersOf(LPCSTR filter) {
    QStringList filters;
    if (!filter)
        return filters;
    const char* p = filter;
    for (int pair = 0; pair < 64 && *p; ++pair) {
        const std::size_t descriptionLength = strnlen(p, 4096);
        if (descriptionLength == 4096)
            break;
        const QString description = QString::fromUtf8(p, static_cast<qsizetype>(descriptionLength));
        p += descriptionLength + 1;
        const std::size_t patternLength = strnlen(p, 4096);
        if (patternLength == 0 || patternLength == 4096)
            break;
        QString patterns = QString::fromUtf8(p, static_cast<qsizetype>(patternLength));
        p += patternLength + 1;
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

} // namespace winapi::detail

using namespace winapi::detail;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (!onGuiThread())
        return 0;
    if (auto& handler = messageBoxHook())
        return handler(owner, text ? text : "", caption, type);
    if (!haveWidgetsApplication())
        return 0;

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type & 0xF0) {
    case MB_ICONHAND:
        icon = QMessageBox::Critical;
        break;
    case MB_ICONQUESTION:
        icon = QMessageBox::Question;
        break;
    case MB_ICONEXCLAMATION:
        icon = QMessageBox::Warning;
        break;
    case MB_ICONASTERISK:
        icon = QMessageBox::Information;
        break;
    default:
        break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    int closeResult = IDOK; // what closing the box without a button gives
    switch (type & 0x0F) {
    case MB_OKCANCEL:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        closeResult = IDCANCEL;
        break;
    case MB_YESNOCANCEL:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        closeResult = IDCANCEL;
        break;
    case MB_YESNO:
        buttons = QMessageBox::Yes | QMessageBox::No;
        closeResult = IDNO;
        break;
    case MB_RETRYCANCEL:
        buttons = QMessageBox::Retry | QMessageBox::Cancel;
        closeResult = IDCANCEL;
        break;
    default:
        break;
    }
    // A box without a caption is titled "Error", as Windows titles it.
    const QString title = caption ? QString::fromUtf8(caption) : QStringLiteral("Error");
    QMessageBox box(icon, title, QString::fromUtf8(text ? text : ""), buttons, ownerWidget(owner));
    box.setTextFormat(Qt::PlainText);
    runModal(box);
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Retry:
        return IDRETRY;
    default:
        return closeResult;
    }
}

BOOL ChooseColorA(CHOOSECOLORA* request) {
    if (!request || !onGuiThread())
        return FALSE;
    if (request->lStructSize != sizeof(CHOOSECOLORA) && request->lStructSize != kChooseColorSize32)
        return FALSE;
    if (!request->lpCustColors)
        return FALSE; // the dialog needs its 16 custom colours
    if (auto& handler = chooseColorHook())
        return handler(*request);
    if (!haveWidgetsApplication())
        return FALSE;

    keepSettingsInMemory();
    // The custom colours live in the caller's array only; the dialog's shared ones are loaded
    // from it before and copied back after, whatever the answer (as the user may have added
    // colours before cancelling).
    const int count = std::min(QColorDialog::customCount(), 16);
    for (int i = 0; i < count; ++i)
        QColorDialog::setCustomColor(i, colourOf(request->lpCustColors[i]));

    QColorDialog dialog(ownerWidget(request->hwndOwner));
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    dialog.setOption(QColorDialog::ShowAlphaChannel, false);
    dialog.setCurrentColor((request->Flags & CC_RGBINIT) ? colourOf(request->rgbResult)
                                                         : QColor(Qt::black));
    const int result = runModal(dialog);
    for (int i = 0; i < count; ++i)
        request->lpCustColors[i] = colorrefOf(QColorDialog::customColor(i));
    if (result != QDialog::Accepted)
        return FALSE;
    request->rgbResult = colorrefOf(dialog.selectedColor());
    return TRUE;
}

BOOL GetOpenFileNameA(OPENFILENAMEA* request) {
    if (!request || !onGuiThread() || request->lStructSize != sizeof(OPENFILENAMEA))
        return FALSE;
    if (!request->lpstrFile || request->nMaxFile == 0)
        return FALSE;
    std::string chosen;
    if (auto& handler = openFileNameHook()) {
        if (!handler(*request, chosen))
            return FALSE;
    } else {
        if (!haveWidgetsApplication())
            return FALSE;
        keepSettingsInMemory();
        QFileDialog dialog(ownerWidget(request->hwndOwner));
        // The layer's own dialog: the same on every desktop, and a path can be typed into it.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (request->lpstrTitle)
            dialog.setWindowTitle(QString::fromUtf8(request->lpstrTitle));
        if (request->lpstrInitialDir)
            dialog.setDirectory(QString::fromUtf8(request->lpstrInitialDir));
        const QStringList filters = nameFiltersOf(request->lpstrFilter);
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            const qsizetype pick = request->nFilterIndex > 0 ? request->nFilterIndex - 1 : 0;
            if (pick < filters.size())
                dialog.selectNameFilter(filters[pick]);
        }
        if (runModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return FALSE;
        chosen = dialog.selectedFiles().front().toStdString();
    }
    if (chosen.empty() || chosen.size() + 1 > request->nMaxFile)
        return FALSE; // the path does not fit the caller's buffer
    std::memcpy(request->lpstrFile, chosen.c_str(), chosen.size() + 1);
    const std::size_t slash = chosen.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = chosen.rfind('.');
    request->nFileOffset = static_cast<WORD>(std::min<std::size_t>(nameStart, 0xFFFF));
    request->nFileExtension = static_cast<WORD>(
        dot != std::string::npos && dot >= nameStart ? std::min<std::size_t>(dot + 1, 0xFFFF) : 0);
    return TRUE;
}
