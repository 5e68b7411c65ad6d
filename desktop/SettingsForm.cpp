/*
 * Moves four credentials between the form's fields and a key store without blocking the form's
 * thread. A read or a save goes to the background queue through `inBackground`, works on values it
 * captured, and hands its result to `answered`, which applies it on the form's thread. Fields,
 * status and the count of pending tasks are therefore touched on that thread alone and need no
 * lock.
 */
#include "desktop/SettingsForm.h"

#include <QMetaObject>
#include <utility>

#include "core/claude/ClaudeClient.h"
#include "core/common/Error.h"

namespace mossferry {

SettingsForm::SettingsForm(QObject* parent) : SettingsForm(Keychain::get, Keychain::set, parent) {}

SettingsForm::SettingsForm(Reader read, Writer write, QObject* parent) : QObject(parent), write_(std::move(write)) {
    inBackground([this, read = std::move(read)] {
        auto stored = readAll(read);
        answered([this, stored = std::move(stored)] { takeIn(stored); });
    });
}

SettingsForm::Stored SettingsForm::readAll(const Reader& read) {
    Stored stored;
    try {
        // An absent credential becomes an empty string, which leaves its field empty.
        stored.anthropic = read(Keychain::Key::anthropicAPIKey).value_or("");
        stored.cfAccount = read(Keychain::Key::cloudflareAccountID).value_or("");
        stored.cfToken = read(Keychain::Key::cloudflareAPIToken).value_or("");
        stored.resend = read(Keychain::Key::resendAPIKey).value_or("");
    } catch (const std::exception& error) {
        // Empty fields here would read as "nothing stored"; the window says why instead.
        stored = Stored{};
        stored.problem = describe(error);
    }
    return stored;
}

void SettingsForm::takeIn(const Stored& stored) {
    // What was typed while the keychain was being read stays.
    const std::pair<QString*, const std::string*> fields[] = {
        {&anthropic_, &stored.anthropic},
        {&cfAccount_, &stored.cfAccount},
        {&cfToken_, &stored.cfToken},
        {&resend_, &stored.resend},
    };
    for (const auto& [field, value] : fields)
        if (field->isEmpty()) *field = QString::fromStdString(*value);
    emit fieldsChanged();
    // Passes the present status back in, so a failed read sets only the keyring problem.
    if (!stored.problem.empty()) setStatus(status_, QString::fromStdString(stored.problem));
}

QString SettingsForm::claudeCaption() const {
    return QStringLiteral("Used for the rebuild. Model: ") + ClaudeClient::defaultModel +
           ". Get a key at https://console.anthropic.com.";
}

void SettingsForm::save() {
    // Copied before the task is queued, so typing during the save does not change what is stored.
    std::vector<std::pair<std::string, Keychain::Key>> values{
        {anthropic_.trimmed().toStdString(), Keychain::Key::anthropicAPIKey},
        {cfAccount_.trimmed().toStdString(), Keychain::Key::cloudflareAccountID},
        {cfToken_.trimmed().toStdString(), Keychain::Key::cloudflareAPIToken},
        {resend_.trimmed().toStdString(), Keychain::Key::resendAPIKey},
    };
    inBackground([this, write = write_, values = std::move(values)] {
        auto outcome = writeAll(write, values);
        answered([this, outcome = std::move(outcome)] {
            setStatus(QString::fromStdString(outcome.status), QString::fromStdString(outcome.problem));
            emit saved();
        });
    });
}

SettingsForm::Outcome SettingsForm::writeAll(const Writer& write,
                                             const std::vector<std::pair<std::string, Keychain::Key>>& values) {
    // Nothing is rolled back: when the third write throws, the first two stay stored and the
    // fourth is not tried.
    for (const auto& [value, key] : values) {
        try {
            write(value, key);
        } catch (const KeyringUnavailableError& error) {
            return {error.description(), error.description()};
        } catch (const std::exception& error) {
            // The empty problem clears an earlier keyring problem once `setStatus` takes it in.
            return {describe(error), {}};
        }
    }
    return {"Saved to Keychain", {}};
}

void SettingsForm::inBackground(std::function<void()> task) {
    // A count, since tasks can overlap: a save during the first read takes it from 1 to 2 without
    // a signal. Each task must call `answered` exactly once, or `busy` would never end.
    if (pending_++ == 0) emit busyChanged();
    keychain_.post(std::move(task));
}

void SettingsForm::answered(std::function<void()> answer) {
    // Queued to the form's thread; dropped with the form when it is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, answer = std::move(answer)] {
            // Runs before the count drops, so the new values are in place when `busyChanged`
            // announces the end.
            answer();
            if (--pending_ == 0) emit busyChanged();
        },
        Qt::QueuedConnection);
}

void SettingsForm::setStatus(const QString& status, const QString& keyringProblem) {
    status_ = status;
    keyringProblem_ = keyringProblem;
    emit statusChanged();
}

}  // namespace mossferry
