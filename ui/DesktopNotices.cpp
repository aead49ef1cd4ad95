/*
 * Shows notices through the desktop's notification service on the session bus, keeping at most one
 * per item on screen where the server honours replacement. Show checks the service, then either
 * sends at once or holds the notice while that item's previous call is unanswered. The reply
 * supplies the server's id, which the next Send passes back to replace the notice. The same ids
 * lead the server's action and close signals back to the item, whose pointer serves here only as a
 * key.
 */
#include "ui/DesktopNotices.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QVariantMap>

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kIconSize = 48;
// Let the server choose how long a notice stays.
constexpr int kServerTimeout = -1;

// The "image-data" hint: width, height, row stride, alpha, bits per sample,
// channels, the RGBA bytes.
struct NoticeImage {
    QImage image;
};

// The field order and types form the D-Bus structure (iiibiiay). Converting first makes the
// constants true, 8 and 4 hold for whatever format the icon had. At 48 by 48 pixels a row takes 48
// * 4 = 192 bytes and the whole picture 9216.
QDBusArgument& operator<<(QDBusArgument& out, const NoticeImage& picture) {
    const QImage rgba = picture.image.convertToFormat(QImage::Format_RGBA8888);
    out.beginStructure();
    out << rgba.width() << rgba.height() << static_cast<int>(rgba.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(rgba.constBits()),
                      static_cast<int>(rgba.sizeInBytes()));
    out.endStructure();
    return out;
}

// Registering the type requires a reading operator too; pictures are only sent, so it reads
// nothing.
const QDBusArgument& operator>>(const QDBusArgument& in, NoticeImage&) { return in; }

}  // namespace

Q_DECLARE_METATYPE(NoticeImage)

QString EscapeNoticeMarkup(const QString& text) { return text.toHtmlEscaped(); }

DesktopNotices::DesktopNotices(QObject* parent) : QObject(parent) {
    // Must run before the first Send, or the bus library could not marshal the image inside the
    // hints.
    qDBusRegisterMetaType<NoticeImage>();
}

bool DesktopNotices::Available() {
    // No session bus named and none at its usual place: asking would make the
    // bus library launch one of its own.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        !QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")))
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusConnectionInterface* names = bus.interface();
    if (!names) return false;
    const QString service = QString::fromLatin1(kService);
    // A service that is not running still counts if the bus can start it on the first call. A
    // failed query yields false or an empty list, and so ends as unavailable.
    if (!names->isServiceRegistered(service).value() &&
        !names->activatableServiceNames().value().contains(service))
        return false;
    // Subscribes once, since a repeated connection could deliver each signal twice. Show calls
    // this before sending, so the subscription is in place before the first notice.
    if (!connected_) {
        connected_ = true;
        bus.connect(service, QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                    QStringLiteral("ActionInvoked"), this, SLOT(OnActionInvoked(uint, QString)));
        bus.connect(service, QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                    QStringLiteral("NotificationClosed"), this, SLOT(OnClosed(uint, uint)));
    }
    return true;
}

const QStringList& DesktopNotices::Capabilities() {
    if (!askedCapabilities_) {
        askedCapabilities_ = true;
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QString::fromLatin1(kService), QString::fromLatin1(kPath),
            QString::fromLatin1(kInterface), QStringLiteral("GetCapabilities"));
        // Blocks the caller for up to kCallTimeoutMs; after one good reply the stored list is
        // used, even if it is empty.
        QDBusMessage reply = QDBusConnection::sessionBus().call(ask, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            capabilities_ = reply.arguments().front().toStringList();
        else
            askedCapabilities_ = false;  // ask again next time
    }
    return capabilities_;
}

bool DesktopNotices::Show(const TMainObject* item, const QString& summary, const QString& body) {
    if (!Available()) return false;
    // Until the reply arrives the id is unknown, and a second call could open another notice
    // beside the first. If A, B and C come in quick succession, A is sent, B is held, and C takes
    // B's place. True therefore means accepted, not yet displayed.
    if (sending_.contains(item))
        held_.insert(item, Notice{summary, body});  // replaces any held before
    else
        Send(item, Notice{summary, body});
    return true;
}

void DesktopNotices::Send(const TMainObject* item, const Notice& notice) {
    const QStringList& caps = Capabilities();
    // A server that parses markup would take a "<" in the body as a tag, so "a < b" goes as "a
    // &lt; b". Other servers would show the escape itself.
    const bool markup = caps.contains(QStringLiteral("body-markup"));
    QStringList actions;
    if (caps.contains(QStringLiteral("actions"))) {
        // Pairs of key and label; the key comes back in ActionInvoked.
        actions << QString::fromLatin1(kOpenClientAction) << QStringLiteral("Open e-mail client")
                << QString::fromLatin1(kCheckNowAction) << QStringLiteral("Check now");
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("quillbox"));
    const QImage icon =
        QIcon(QStringLiteral(":/icons/quillbox.svg")).pixmap(kIconSize, kIconSize).toImage();
    if (!icon.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(NoticeImage{icon}));

    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    // Argument order and types must match the Notify signature, hence 0u for an unsigned id. Zero
    // asks for a new notice, a known id replaces that one.
    call << QStringLiteral("Quillbox") << ids_.value(item, 0u) << QStringLiteral("quillbox")
         << (markup ? EscapeNoticeMarkup(notice.summary) : notice.summary)
         << (markup ? EscapeNoticeMarkup(notice.body) : notice.body) << actions << hints
         << kServerTimeout;
    sending_.insert(item);
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, item](QDBusPendingCallWatcher* done) {
                QDBusPendingReply<uint> reply = *done;
                // On an error the earlier id, if there is one, stays in use.
                if (!reply.isError()) ids_.insert(item, reply.value());
                done->deleteLater();
                // Must come before the Send below, which marks the item again; removing it
                // afterwards would let another call overlap.
                sending_.remove(item);
                // Without an answer the held notice still goes, as a new one
                // if the server never named the last.
                if (auto held = held_.find(item); held != held_.end()) {
                    // Copied because erasing destroys the held entry.
                    const Notice next = held.value();
                    held_.erase(held);
                    Send(item, next);
                }
            });
}

// The server's signals also cover other programs' notices; an id not found here is ignored.
void DesktopNotices::OnActionInvoked(uint id, const QString& action) {
    for (auto it = ids_.cbegin(); it != ids_.cend(); ++it) {
        if (it.value() == id) {
            emit actionInvoked(it.key(), action);
            return;
        }
    }
}

void DesktopNotices::OnClosed(uint id, uint) {
    for (auto it = ids_.begin(); it != ids_.end(); ++it) {
        if (it.value() == id) {
            // Forgetting the id makes the item's next notice a new one. The loop ends here because
            // erasing invalidates the iterator.
            ids_.erase(it);
            return;
        }
    }
}
