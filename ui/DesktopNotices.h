// Notices through the desktop's notification server (the freedesktop
// org.freedesktop.Notifications interface on the session bus, over QtDBus):
// one notice per item at a time, each new one replacing the item's last, so
// a check every minute never stacks them. Texts are escaped when the server
// reads markup (an address like <a@b> shows as written); the program's icon
// goes with each notice; the actions "Open e-mail client" and "Check now"
// come back as actionInvoked. Do-not-disturb and the notice's lifetime are
// the server's business.
//
// An item's notices go out one call at a time: the replacing one needs the
// id the server gives the one before, and a busy server may answer after the
// item's next notice is due (the awaited message, then the check's new mail).
// Meanwhile only the latest notice waits; it goes out with that id.
//
// Without a server (no session bus, nobody owning or activating the name)
// Available() is false and the caller shows its own popup windows.
//
// Main thread only. Items are named by their address and never dereferenced
// here, so the key of an item deleted since its notice is harmless.
#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "engine/Main_Object.h"

class DesktopNotices : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kOpenClientAction = "open-client";
    static constexpr const char* kCheckNowAction = "check-now";
    // A server that does not answer within this is taken as absent for the notice.
    static constexpr int kCallTimeoutMs = 5000;

    explicit DesktopNotices(QObject* parent = nullptr);

    // Whether a notification server is reachable now.
    bool Available();
    // Sends a notice for `item`, replacing the item's previous one. `summary`
    // and `body` are plain text. False when no server could be asked.
    bool Show(const TMainObject* item, const QString& summary, const QString& body);
    // The server's capabilities (asked once; empty without a server).
    const QStringList& Capabilities();
    // The id the server gave the item's last notice (0: none yet).
    uint LastId(const TMainObject* item) const { return ids_.value(item, 0); }

signals:
    // The user chose `action` on the notice of `item`.
    void actionInvoked(const TMainObject* item, const QString& action);

private slots:
    void OnActionInvoked(uint id, const QString& action);
    void OnClosed(uint id, uint reason);

private:
    struct Notice {
        QString summary, body;
    };
    void Send(const TMainObject* item, const Notice& notice);

    bool connected_ = false;
    bool askedCapabilities_ = false;
    QStringList capabilities_;
    QHash<const TMainObject*, uint> ids_;     // the item's last notice
    QSet<const TMainObject*> sending_;        // items whose Notify call awaits its answer
    QHash<const TMainObject*, Notice> held_;  // the latest notice due meanwhile
};

// The text as the server's body markup shows it literally.
QString EscapeNoticeMarkup(const QString& text);
