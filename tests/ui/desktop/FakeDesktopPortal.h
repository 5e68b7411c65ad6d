#pragma once
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

namespace mossferry::test {

/// The settings interface of a desktop portal, answering on its own thread so that a caller
/// on the main thread may block on it.
class FakePortalSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    std::atomic<uint> colorScheme{0};

public slots:
    /// As the portal answers: the value wrapped in a second variant.
    QDBusVariant Read(const QString& group, const QString& key);
};

/// A stand-in for the desktop portal (org.freedesktop.portal.Desktop) on the session bus,
/// publishing a colour scheme (0 no preference, 1 dark, 2 light) the way GNOME and KDE do,
/// and announcing a change of it with SettingChanged, as when the user switches.
class FakeDesktopPortal {
public:
    explicit FakeDesktopPortal(uint colorScheme);
    FakeDesktopPortal(const FakeDesktopPortal&) = delete;
    FakeDesktopPortal& operator=(const FakeDesktopPortal&) = delete;
    ~FakeDesktopPortal();

    /// Whether the portal's name was taken on the bus.
    bool registered() const { return registered_; }
    /// Publishes a new scheme and announces it.
    void setColorScheme(uint colorScheme);
    /// Publishes a new scheme and announces it again while the event loop runs, until
    /// `followed` holds (a client drops the signal of a portal whose name it has not yet
    /// seen taken) or some seconds pass; returns `followed()`.
    bool switchTo(uint colorScheme, const std::function<bool()>& followed);

private:
    QThread thread_;
    std::unique_ptr<FakePortalSettings> settings_ = std::make_unique<FakePortalSettings>();
    QDBusConnection bus_;
    bool registered_ = false;
};

}  // namespace mossferry::test
