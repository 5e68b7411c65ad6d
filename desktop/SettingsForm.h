#pragma once
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/BackgroundQueue.h"
#include "core/project/Keychain.h"

namespace mossferry {

/// The settings window's four credentials and the result of saving them. Reads the keychain
/// once when made, and writes it on save, on a thread of its own (the keyring may take long
/// to answer, or ask to be unlocked); each answer comes back to the form's thread. Each
/// window makes its own.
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
    /// Whether a read or save of the keychain is under way; the fields and the status are
    /// those of the last answer until it comes.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    using Reader = std::function<std::optional<std::string>(Keychain::Key)>;
    using Writer = std::function<void(const std::optional<std::string>&, Keychain::Key)>;

    /// A form on the system keychain.
    explicit SettingsForm(QObject* parent = nullptr);
    /// A form on other storage, for tests.
    SettingsForm(Reader read, Writer write, QObject* parent = nullptr);

    QString status() const { return status_; }
    QString keyringProblem() const { return keyringProblem_; }
    bool busy() const { return pending_ > 0; }
    /// "Used for the rebuild. Model: …" and where to get a key.
    QString claudeCaption() const;

    /// Stores the four fields as they are now, trimmed, in a fixed order (an empty one removes
    /// its credential), stopping at the first failure, whose description becomes the status
    /// (and the keyring problem, when the keyring cannot be used); "Saved to Keychain" when
    /// all were stored. The fields keep what was typed. Ends with `saved`, whatever was stored.
    Q_INVOKABLE void save();

signals:
    void fieldsChanged();
    void statusChanged();
    void busyChanged();
    /// The stored credentials may have changed.
    void saved();

private:
    /// What a read of the keychain found: the four values, or why it could not be read.
    struct Stored {
        std::string anthropic, cfAccount, cfToken, resend;
        std::string problem;
    };
    /// What a save ended with: the status and, when the keyring could not be used, the problem.
    struct Outcome {
        std::string status, problem;
    };
    static Stored readAll(const Reader& read);
    static Outcome writeAll(const Writer& write, const std::vector<std::pair<std::string, Keychain::Key>>& values);
    /// Runs `task` on the keychain's thread; busy until the answer it posts back is taken in.
    void inBackground(std::function<void()> task);
    /// On the form's thread: ends one background task with `answer`.
    void answered(std::function<void()> answer);
    void takeIn(const Stored& stored);
    void setStatus(const QString& status, const QString& keyringProblem = {});

    Writer write_;
    QString anthropic_;
    QString cfAccount_;
    QString cfToken_;
    QString resend_;
    QString status_;
    QString keyringProblem_;
    int pending_ = 0;  // background tasks whose answer has not come back
    BackgroundQueue keychain_;  // last: finishes its reads and writes before the rest goes
};

}  // namespace mossferry
