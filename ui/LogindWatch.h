// LogindWatch: logind's PrepareForSleep(false) on the system bus, sent when
// the machine has woken from suspend, calls `resumed` on the main thread.
// Without a system bus or logind it stays silent (Watching() is false then).
// Main thread only.
#pragma once

#include <QObject>
#include <functional>

class LogindWatch : public QObject {
    Q_OBJECT
public:
    explicit LogindWatch(std::function<void()> resumed, QObject* parent = nullptr);
    bool Watching() const { return watching_; }

private slots:
    void PrepareForSleep(bool start);

private:
    std::function<void()> resumed_;
    bool watching_ = false;
};
