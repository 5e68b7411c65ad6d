#include "desktop/SettingsForm.h"

#include <utility>

#include "core/claude/ClaudeClient.h"
#include "core/common/Error.h"

namespace mossferry {

namespace {

QString stored(const SettingsForm::Reader& read, Keychain::Key key) {
    return QString::fromStdString(read(key).value_or(""));
}

}  // namespace

SettingsForm::SettingsForm(QObject* parent) : SettingsForm(Keychain::get, Keychain::set, parent) {}

SettingsForm::SettingsForm(Reader read, Writer write, QObject* parent)
    : QObject(parent), write_(std::move(write)) {
    try {
        anthropic_ = stored(read, Keychain::Key::anthropicAPIKey);
        cfAccount_ = stored(read, Keychain::Key::cloudflareAccountID);
        cfToken_ = stored(read, Keychain::Key::cloudflareAPIToken);
        resend_ = stored(read, Keychain::Key::resendAPIKey);
    } catch (const KeyringUnavailableError& error) {
        // Empty fields here would read as "nothing stored"; the window says why instead.
        anthropic_ = cfAccount_ = cfToken_ = resend_ = QString();
        keyringProblem_ = QString::fromStdString(error.description());
    }
}

QString SettingsForm::claudeCaption() const {
    return QStringLiteral("Used for the rebuild. Model: ") + ClaudeClient::defaultModel +
           ". Get a key at https://console.anthropic.com.";
}

void SettingsForm::save() {
    const std::pair<const QString*, Keychain::Key> fields[] = {
        {&anthropic_, Keychain::Key::anthropicAPIKey},
        {&cfAccount_, Keychain::Key::cloudflareAccountID},
        {&cfToken_, Keychain::Key::cloudflareAPIToken},
        {&resend_, Keychain::Key::resendAPIKey},
    };
    for (const auto& [field, key] : fields) {
        try {
            write_(field->trimmed().toStdString(), key);
        } catch (const KeyringUnavailableError& error) {
            const auto text = QString::fromStdString(error.description());
            setStatus(text, text);
            emit saved();
            return;
        } catch (const std::exception& error) {
            setStatus(QString::fromStdString(describe(error)));
            emit saved();
            return;
        }
    }
    setStatus("Saved to Keychain");
    emit saved();
}

void SettingsForm::setStatus(const QString& status, const QString& keyringProblem) {
    status_ = status;
    keyringProblem_ = keyringProblem;
    emit statusChanged();
}

}  // namespace mossferry
