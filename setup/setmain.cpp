/*
 * Shows the installation as a wizard in one fixed-size window. PageNo holds the current step: the
 * Next and Back buttons change it and ShowPage() shows the page that belongs to it. The last step
 * runs the shared installation routine inside the button's click handler, with the form itself as
 * the view. That view lets events through while files are copied, so copying_ and closeAsked_ hold
 * back a wish to close until the routine has returned. Cancel and Finish are the same button and
 * both end in FinishAction().
 */
#include "setup/setmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "platform/DisplayText.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Jpeg.h"

// Resources of a static library are registered by hand, outside any namespace.
static void InitSetupResources() { Q_INIT_RESOURCE(setup); }

namespace {

// Bytes of the script, the licence or a path as shown: UTF-8, else Windows-1251.
QString Shown(std::string_view bytes) {
    // CR LF is replaced before the lone CR; the other way round each CR LF would become two line
    // breaks.
    QString text = QString::fromStdString(DisplayUtf8(bytes));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// A path that may wrap after any "/" (a zero-width space there), since a
// label wraps only between words.
QString WrappablePath(const std::string& path) {
    QString text = Shown(path);
    text.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    return text;
}

// Makes a child widget at a fixed place. The parent deletes it, so the pointers kept in the form
// are never deleted by hand.
template <typename W>
W* Control(QWidget* parent, const char* name, QRect geometry) {
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* label = Control<QLabel>(parent, name, geometry);
    label->setText(text);
    return label;
}

// Every failure gives a null pixmap, which leaves the label empty and the wizard usable.
QPixmap StripPicture() {
    QFile file(QStringLiteral(":/setup/strip.jpg"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    auto picture =
        DecodeJpeg(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!picture) return {};
    // QImage only refers to the decoder's buffer here, and fromImage() makes the pixmap's own copy
    // before `picture` goes away. The row length is passed because QImage would otherwise expect
    // rows padded to four bytes: a width of 89 needs 267 bytes, not 268.
    return QPixmap::fromImage(QImage(reinterpret_cast<const uchar*>(picture->rgb.data()),
                                     picture->width, picture->height, 3 * picture->width,
                                     QImage::Format_RGB888));
}

}  // namespace

TForm1::TForm1(std::string setupFolder, QWidget* parent)
    : QWidget(parent), SetupFolder(std::move(setupFolder)) {
    // Must come before StripPicture(), which reads the picture from these resources.
    InitSetupResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("SETUP"));
    setFixedSize(454, 412);

    Image1 = Control<QLabel>(this, "Image1", {6, 5, 89, 401});
    Image1->setPixmap(StripPicture());

    // The memo and both panels share this rectangle, so showing one means hiding the others.
    const QRect page(113, 8, 329, 369);
    Memo1 = Control<QPlainTextEdit>(this, "Memo1", page);
    Memo1->setReadOnly(true);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // lines wrap
    Memo1->setFrameShape(QFrame::NoFrame);
    // Base is the text area's background; giving it the window's colour makes the memo look like
    // part of the page instead of an input field.
    QPalette menuColoured = Memo1->palette();
    menuColoured.setColor(QPalette::Base, palette().color(QPalette::Window));
    Memo1->setPalette(menuColoured);

    ButtonPrev = Control<QPushButton>(this, "ButtonPrev", {197, 381, 80, 25});
    ButtonPrev->setText(QStringLiteral("<  &Back"));
    ButtonPrev->hide();
    ButtonNext = Control<QPushButton>(this, "ButtonNext", {279, 381, 80, 25});
    ButtonNext->setText(QStringLiteral("&Next  >"));
    ButtonNext->setDefault(true);
    ButtonCancel = Control<QPushButton>(this, "ButtonCancel", {367, 381, 75, 25});
    ButtonCancel->setText(QStringLiteral("Cancel"));

    Panel1 = Control<QFrame>(this, "Panel1", page);
    Label1 = Label(Panel1, "Label1", QStringLiteral("Source file"), {0, 24, 329, 17});
    LabSource = Label(Panel1, "LabSource", {}, {12, 44, 317, 34});
    Label2 = Label(Panel1, "Label2", QStringLiteral("Target file"), {0, 96, 329, 17});
    LabTarget = Label(Panel1, "LabTarget", {}, {12, 116, 317, 34});
    for (QLabel* path : {LabSource, LabTarget}) {
        path->setWordWrap(true);
        path->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    Label5 = Label(Panel1, "Label5", QStringLiteral("Instalation"), {0, 318, 329, 17});
    ProgressBar1 = Control<QProgressBar>(Panel1, "ProgressBar1", {0, 340, 329, 17});
    ProgressBar1->setTextVisible(false);
    Panel1->hide();

    Panel2 = Control<QFrame>(this, "Panel2", page);
    Label3 = Label(Panel2, "Label3",
                   QStringLiteral("Setup has finished installed program on your computer. The "
                                  "application may be launched by selecting of installed icons.  "),
                   {0, 24, 329, 54});
    Label3->setWordWrap(true);
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label4 = Label(Panel2, "Label4",
                   QStringLiteral("Select actions on exit and click Finish to exit Setup"),
                   {0, 96, 329, 34});
    Label4->setWordWrap(true);
    CBCreateStart = Control<QCheckBox>(Panel2, "CBCreateStart", {8, 140, 321, 22});
    CBCreateStart->setText(QStringLiteral("Add shortcut to Startup menu"));
    CBLaunchProg = Control<QCheckBox>(Panel2, "CBLaunchProg", {8, 166, 321, 22});
    CBLaunchProg->setText(QStringLiteral("Launch the program"));
    CBShowHelp = Control<QCheckBox>(Panel2, "CBShowHelp", {8, 192, 321, 22});
    CBShowHelp->setText(QStringLiteral("Show help window"));
    Panel2->hide();

    connect(ButtonNext, &QPushButton::clicked, this, &TForm1::ButtonNextClick);
    connect(ButtonPrev, &QPushButton::clicked, this, &TForm1::ButtonPrevClick);
    connect(ButtonCancel, &QPushButton::clicked, this, &TForm1::ButtonCancelClick);

    // Comes last because it uses the memo, the buttons and Panel1, which must exist by then.
    ShowWelcomePage();
}

void TForm1::ShowWelcomePage() {
    // Forgets the paths of an earlier installation, so the finish actions cannot use them.
    Targets = {};
    IniFile script(ScriptPath());
    Memo1->setPlainText(Shown(WelcomeText(script)));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->show();
    ButtonPrev->hide();
    ButtonNext->setText(QStringLiteral("&Next  >"));
    ButtonNext->show();
    Panel1->hide();
}

// Reuses the welcome page's memo; only here does it get a scroll bar, as a licence may be longer
// than the page.
void TForm1::ShowLicensePage() {
    const std::string path = LicensePath(IniFile(ScriptPath()), SetupFolder);
    std::optional<std::string> text = ReadWholeFile(path);
    if (!text) {
        ShowMessageBox(QStringLiteral("Cannot open file %1").arg(Shown(path)));
        return;
    }
    Memo1->setPlainText(Shown(*text));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ButtonPrev->show();
    ButtonNext->setText(QStringLiteral("&I aggree  >"));
    Panel1->hide();
}

// Returns only when the whole installation is over. All navigation buttons except Cancel are
// hidden first, so no second run can be started by a click while events are let through.
void TForm1::InstallFiles() {
    Memo1->hide();
    ButtonPrev->hide();
    ButtonNext->hide();
    Panel1->show();
    copying_ = true;
    // The `::` is needed: inside the class the plain name means this method. The form can be
    // passed as a view although InstallView is a private base, because the conversion happens in a
    // member.
    const InstallResult result = ::InstallFiles(IniFile(ScriptPath()), SetupFolder, *this, Targets);
    // Has to be cleared before FinishAction() below, whose close() would otherwise be refused by
    // closeEvent().
    copying_ = false;
    // When nothing was installed the copy page stays and the button keeps its "Cancel" text.
    if (result.Installed) {
        Panel1->hide();
        Panel2->show();
        ButtonCancel->setText(QStringLiteral("&Finish"));
    }
    if (closeAsked_) FinishAction();
}

void TForm1::ShowPage() {
    switch (PageNo) {
        case 0: ShowWelcomePage(); break;
        case 1: ShowLicensePage(); break;
        case 2: InstallFiles(); break;
        default: break;
    }
}

void TForm1::ButtonNextClick() {
    ++PageNo;
    ShowPage();
}

void TForm1::ButtonPrevClick() {
    if (PageNo > 0) --PageNo;
    ShowPage();
}

// While files are copied a click is only noted, and InstallFiles() acts on it at the end. The
// files already copied stay, and the remaining ones are still copied.
void TForm1::ButtonCancelClick() {
    if (copying_) {
        closeAsked_ = true;
        return;
    }
    FinishAction();
}

// Also serves Cancel on the earlier pages: the check boxes start unticked and are shown only with
// Panel2, so until then no action runs and the window just closes.
void TForm1::FinishAction() {
    RunFinishActions(
        Targets, {CBCreateStart->isChecked(), CBShowHelp->isChecked(), CBLaunchProg->isChecked()});
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The copy loop lets events through; the window stays until it is done.
    if (copying_) {
        // Noted so that InstallFiles() closes the window itself afterwards; the user need not ask
        // again.
        closeAsked_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::ShowMessageBox(const QString& text) {
    QMessageBox::information(this, windowTitle(), text);
}

// No files give -1 and one file gives 0; both end as the range 0 to 0, which Qt shows as a busy
// indicator.
void TForm1::SetProgressRange(int last) { ProgressBar1->setRange(0, std::max(0, last)); }
void TForm1::SetProgress(int position) { ProgressBar1->setValue(position); }

void TForm1::ShowCopy(const std::string& source, const std::string& target) {
    LabSource->setText(WrappablePath(source));
    LabTarget->setText(WrappablePath(target));
    // The copy blocks the event loop, so the new paths would not be painted without this. Clicks
    // and close requests are handled here as well, which is why copying_ exists.
    QApplication::processEvents();
}

// The box is modal, so the installation waits until the user dismisses it.
void TForm1::ShowMessage(const std::string& text) { ShowMessageBox(Shown(text)); }

// Reuses the copy page's labels: the first heading names the step and the other three are emptied,
// since icon entries report no paths here.
void TForm1::ShowIconsStep() {
    Label1->setText(QStringLiteral("Creating programs icons"));
    Label2->clear();
    LabSource->clear();
    LabTarget->clear();
    QApplication::processEvents();
}
