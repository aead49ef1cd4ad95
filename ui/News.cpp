/*
 * Fetches the configured news page synchronously and puts its text into the given pane, turning an
 * exception into an error box.
 */
#include "ui/News.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <exception>

#include "http/HTTP_Downloader.h"
#include "support/Str_Utilites.h"
#include "ui/MessageBox.h"
#include "ui/QtText.h"

void CheckNews(QPlainTextEdit& pane, QWidget* errorParent) {
    const std::string url = GlobalSettings()->NewsURL;
    if (url.empty()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    try {
        THTTPDownloader downloader;
        std::string page = downloader.Fetch(url, "", UrlOrigin::Configured);
        pane.setPlainText(ToDisplayLines(page));
    } catch (const std::exception& e) {
        error = ToDisplay(e.what());
    }
    // The message waits in `error` until here, so the modal box opens with the normal cursor back.
    QApplication::restoreOverrideCursor();
    if (!error.isEmpty()) ShowErrorBox(errorParent, error);
}
