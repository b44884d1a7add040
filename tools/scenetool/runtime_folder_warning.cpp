/*
 * Installs a Qt message handler that drops the one warning beginning "QStandardPaths:
 * XDG_RUNTIME_DIR" and passes every other message to whichever handler was installed before it.
 */
#include "tools/scenetool/runtime_folder_warning.h"

#include <QString>
#include <QtGlobal>

namespace {

QtMessageHandler previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
        return;
    if (previous)
        previous(type, context, text);
}

} // namespace

void dropRuntimeFolderWarning() {
    previous = qInstallMessageHandler(handler);
}
