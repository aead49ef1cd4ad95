#include "ui/Desktop.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "engine/SyncroList.h"
#include "gate/Pop3Listener.h"
#include "gate/ProgramStart.h"
#include "gate/QtMainThread.h"
#include "support/Str_Utilites.h"
#include "ui/AboutForm.h"
#include "ui/MessageBox.h"
#include "ui/QtText.h"
#include "ui/add_chacker.h"
#include "ui/main.h"

namespace {

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// ---- Hidden diagnostic: --screenshots=DIR ----------------------------------
// Once the main window is on screen: the editor of the first item of each
// kind, filled by its own binding, is grabbed into DIR/editor-KIND.png and
// cancelled (nothing changes); then, whenever the rows' texts change, the main
// window goes to DIR/main.png and the rows (cells joined by tabs, UTF-8) to
// DIR/rows.txt, the picture first, so a reader of rows.txt finds the picture
// of those rows; every 2 s the whole screen goes to DIR/screen.png. The files
// are replaced whole.

constexpr const char* kScreenshotsOption = "--screenshots=";
constexpr int kShotPollMs = 50;
constexpr int kShotTries = 200;  // 10 s for the window or a dialog to come up
constexpr int kRowsPollMs = 250;
constexpr int kScreenEvery = 8;  // polls between two pictures of the whole screen

std::string ScreenshotFolder(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a.rfind(kScreenshotsOption, 0) == 0)
            return a.substr(std::string(kScreenshotsOption).size());
    return "";
}

bool SaveWhole(const QString& path, const QByteArray& bytes) {
    QFile file(path + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return false;
    file.close();
    QFile::remove(path);
    return QFile::rename(path + QStringLiteral(".part"), path);
}

bool SavePicture(QWidget& widget, const QString& path) {
    const QPixmap picture = widget.grab();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    return !picture.isNull() && picture.save(&buffer, "PNG") && SaveWhole(path, png);
}

QByteArray RowsText(const QTreeWidget& rows) {
    QByteArray text;
    for (int r = 0; r < rows.topLevelItemCount(); ++r) {
        const QTreeWidgetItem* row = rows.topLevelItem(r);
        for (int c = 0; c < rows.columnCount(); ++c) {
            if (c > 0) text += '\t';
            text += row->text(c).toUtf8();
        }
        text += '\n';
    }
    return text;
}

// Calls `step` on the main thread once `ready` holds, polling; after
// kShotTries polls it says so on stderr and calls `step` all the same (so a
// modal editor is still closed).
void WhenReady(QObject* owner, std::function<bool()> ready, std::function<void()> step,
               int triesLeft = kShotTries) {
    QTimer::singleShot(kShotPollMs, owner, [=] {
        if (ready()) {
            step();
        } else if (triesLeft > 0) {
            WhenReady(owner, ready, step, triesLeft - 1);
        } else {
            std::fputs("quillbox: screenshots: a window did not come up\n", stderr);
            step();
        }
    });
}

// The whole screen (the panel, notices), as the X server shows it.
void SaveScreen(TMainForm& form, const QString& path) {
    QScreen* screen = form.screen() ? form.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QPixmap picture = screen->grabWindow(0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.isNull() && picture.save(&buffer, "PNG")) (void)SaveWhole(path, png);
}

void WatchRows(TMainForm& form, const QString& dir) {
    auto* timer = new QTimer(&form);
    auto last = std::make_shared<QByteArray>();
    auto polls = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, &form, [&form, dir, last, polls] {
        if (++*polls % kScreenEvery == 0) SaveScreen(form, dir + QStringLiteral("/screen.png"));
        if (QApplication::activeModalWidget() != nullptr) return;
        const QByteArray rows = RowsText(*form.ListView1);
        if (rows == *last) return;
        if (SavePicture(form, dir + QStringLiteral("/main.png")) &&
            SaveWhole(dir + QStringLiteral("/rows.txt"), rows))
            *last = rows;
    });
    timer->start(kRowsPollMs);
}

// The editors of the kinds in `kinds`, one after the other, then WatchRows.
void ShootEditors(TMainForm& form, TSyncro_List& list, const QString& dir, std::vector<int> kinds) {
    TMainObject* item = nullptr;
    while (!kinds.empty() && item == nullptr) {
        for (int i = 0; i < list.Count() && item == nullptr; ++i)
            if (list.Items(i).Kind() == kinds.front()) item = &list.Items(i);
        if (item == nullptr) kinds.erase(kinds.begin());
    }
    if (item == nullptr) {
        WatchRows(form, dir);
        return;
    }
    const QString path =
        dir + QStringLiteral("/editor-") + QString::number(kinds.front()) + QStringLiteral(".png");
    kinds.erase(kinds.begin());
    form.CreateDialogs();
    TAddCheckerForm* editor = form.AddCheckerForm;
    WhenReady(
        &form,
        [editor] {
            return QApplication::activeModalWidget() == editor && editor->windowHandle() &&
                   editor->windowHandle()->isExposed();
        },
        [editor, path] {
            if (!SavePicture(*editor, path))
                std::fprintf(stderr, "quillbox: screenshots: cannot write %s\n", qPrintable(path));
            editor->reject();
        });
    (void)item->ShowEditor("Edit ");  // cancelled above: nothing changes
    QTimer::singleShot(0, &form,
                       [&form, &list, dir, kinds] { ShootEditors(form, list, dir, kinds); });
}

void StartScreenshots(TMainForm& form, TSyncro_List& list, const std::string& folder) {
    const QString dir = QString::fromStdString(folder);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "quillbox: screenshots: cannot make %s\n", folder.c_str());
        return;
    }
    WhenReady(
        &form, [&form] { return form.windowHandle() && form.windowHandle()->isExposed(); },
        [&form, &list, dir] {
            ShootEditors(form, list, dir, {kKindPop3Checker, kKindWebChecker, kKindWebPop3Gate});
        });
}

}  // namespace

void UseDesignFont() {
    // The windows are laid out in pixels for "MS Sans Serif" 8 pt; of the
    // faces Linux desktops carry, these come closest to its narrow widths.
    QFont::insertSubstitutions(
        QStringLiteral("MS Sans Serif"),
        {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans Condensed")});
    QApplication::setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
}

bool DisplayNamed() { return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY"); }

int RunHasDesktop(int argc, char** argv) {
    if (!DisplayNamed()) return 1;
    QGuiApplication app(argc, argv);
    return 0;
}

DesktopWindows::DesktopWindows(TSyncro_List& list) : list_(list) {
    // 3. The splash: an about box of its own, painted at once.
    auto splash = std::make_unique<TAbout>();
    splash->show();
    splash->repaint();
    QApplication::processEvents();

    // 4. The main window; its creation loads the items and starts the listener.
    form_ = std::make_unique<TMainForm>(list_);
    form_->startListener = [this](int) -> std::string {
        listener_ = std::make_unique<Pop3Listener>(list_);
        return listener_->StartFromSettings();
    };
    form_->FormCreate();

    // 6. The other windows; 7. the splash goes.
    form_->CreateDialogs();
    splash.reset();
    // 5. On screen, or straight into the tray.
    form_->ShowAtStart();
}

DesktopWindows::~DesktopWindows() {
    // The end: connections first, then every item while the window still
    // hosts them; the windows last.
    listener_.reset();
    list_.Clear();
    SetItemHost(nullptr);
}

int RunDesktop(int argc, char** argv, const std::string& folder,
               const std::vector<std::string>& args) {
    // Qt 6.4's other media backend crashes here; GStreamer plays WAV well.
    if (!EnvSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QApplication app(argc, argv);
    UseDesignFont();
    app.setQuitOnLastWindowClosed(false);  // the main window's closing ends the run
    QtMainThread mainThread;
    SetMainThread(&mainThread);

    // 1. Settings, trace file and the empty item list, before any window.
    StartUpResult started = StartProgram(folder);
    for (const std::string& warning : started.warnings)
        std::fprintf(stderr, "quillbox: %s\n", warning.c_str());
    auto list = std::make_unique<TSyncro_List>();
    int rc = 0;
    {
        DesktopWindows windows(*list);
        TMainForm& form = windows.Form();
        QObject::connect(&form, &TMainForm::closed, &app, &QCoreApplication::quit);
        for (const std::string& warning : started.warnings) form.ReportAtStart(ToDisplay(warning));
        if (const std::string shots = ScreenshotFolder(args); !shots.empty())
            StartScreenshots(form, *list, shots);

        rc = app.exec();
    }
    list.reset();
    // Work the workers posted must not outlive the loop's objects.
    QCoreApplication::processEvents();
    SetMainThread(nullptr);
    return rc;
}
