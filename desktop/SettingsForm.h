#pragma once
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <string>

#include "core/project/Keychain.h"

namespace mossferry {

/// The settings window's four credentials and the result of saving them. Reads the keychain
/// once when made; each window makes its own.
class SettingsForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString anthropic MEMBER anthropic_ NOTIFY fieldsChanged)
    Q_PROPERTY(QString cfAccount MEMBER cfAccount_ NOTIFY fieldsChanged)
    Q_PROPERTY(QString cfToken MEMBER cfToken_ NOTIFY fieldsChanged)
    Q_PROPERTY(QString resend MEMBER resend_ NOTIFY fieldsChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    /// Why the keyring could not be read or written ("The desktop keyring (Secret Service)
    /// isn't running, …"); empty while it answers.
    Q_PROPERTY(QString keyringProblem READ keyringProblem NOTIFY statusChanged)
    Q_PROPERTY(QString claudeCaption READ claudeCaption CONSTANT)

public:
    using Reader = std::function<std::optional<std::string>(Keychain::Key)>;
    using Writer = std::function<void(const std::optional<std::string>&, Keychain::Key)>;

    /// A form on the system keychain.
    explicit SettingsForm(QObject* parent = nullptr);
    /// A form on other storage, for tests.
    SettingsForm(Reader read, Writer write, QObject* parent = nullptr);

    QString status() const { return status_; }
    QString keyringProblem() const { return keyringProblem_; }
    /// "Used for the rebuild. Model: …" and where to get a key.
    QString claudeCaption() const;

    /// Stores the four fields, trimmed, in a fixed order (an empty one removes its
    /// credential), stopping at the first failure, whose description becomes the status (and
    /// the keyring problem, when the keyring cannot be used); "Saved to Keychain" when all
    /// were stored. The fields keep what was typed. Ends with `saved`, whatever was stored.
    Q_INVOKABLE void save();

signals:
    void fieldsChanged();
    void statusChanged();
    /// The stored credentials may have changed.
    void saved();

private:
    void setStatus(const QString& status, const QString& keyringProblem = {});

    Writer write_;
    QString anthropic_;
    QString cfAccount_;
    QString cfToken_;
    QString resend_;
    QString status_;
    QString keyringProblem_;
};

}  // namespace mossferry
