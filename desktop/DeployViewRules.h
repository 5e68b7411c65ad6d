#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/project/Project.h"
#include "desktop/AppBridge.h"

namespace mossferry {

/// What the deploy stage shows for the selected project: the name's hint, the sections and
/// hints that depend on the project and the stored credentials, when "Deploy to Cloudflare"
/// works, the addresses and the domain steps. Keeps no state of its own: everything is read
/// again from the model and the keychain when the project or the job changes.
class DeployViewRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// The application bridge whose selected project is shown.
    Q_PROPERTY(AppBridge* bridge READ bridge WRITE setBridge NOTIFY bridgeChanged)

    Q_PROPERTY(QString projectName READ projectName NOTIFY changed)
    Q_PROPERTY(QString nameHint READ nameHint NOTIFY changed)
    Q_PROPERTY(QString liveAddress READ liveAddress NOTIFY changed)
    Q_PROPERTY(QString cloudflareHint READ cloudflareHint NOTIFY changed)
    Q_PROPERTY(bool showsContactSection READ showsContactSection NOTIFY changed)
    Q_PROPERTY(QString contactTo READ contactTo NOTIFY changed)
    Q_PROPERTY(QString contactFrom READ contactFrom NOTIFY changed)
    Q_PROPERTY(QString resendHint READ resendHint NOTIFY changed)
    Q_PROPERTY(bool canDeploy READ canDeploy NOTIFY changed)
    Q_PROPERTY(QString productionURL READ productionURL NOTIFY changed)
    Q_PROPERTY(QString deploymentURL READ deploymentURL NOTIFY changed)
    Q_PROPERTY(bool showsDomainSection READ showsDomainSection NOTIFY changed)
    Q_PROPERTY(QStringList checklistSteps READ checklistSteps NOTIFY changed)

public:
    /// The stored credentials the view depends on, read afresh on each update.
    struct Credentials {
        std::optional<std::string> cloudflareAccountID;
        std::optional<std::string> cloudflareAPIToken;
        std::optional<std::string> resendAPIKey;
        bool hasCloudflare() const;
        bool hasResend() const;
    };

    using QObject::QObject;

    /// The rule's hint under the name while the name breaks it; absent for a valid name.
    static std::optional<std::string> nameHint(std::string_view name);
    /// Where the first deploy will put the site: "https://" + name + the Pages domain suffix.
    static std::string liveAddress(std::string_view name);
    /// The settings hint while the Cloudflare account ID or API token is missing or empty.
    static std::optional<std::string> cloudflareHint(const Credentials& credentials);
    /// The warning while no Resend key is stored.
    static std::optional<std::string> resendHint(const Credentials& credentials);
    /// Whether the site has a contact form, and so the contact section shows.
    static bool showsContactSection(const Project& project);
    /// "Deploy to Cloudflare": no job, a valid name, both Cloudflare credentials and a built page.
    static bool canDeploy(const Project& project, const Credentials& credentials, bool jobRunning);
    /// Whether a deployment has given the project its production address.
    static bool showsDomainSection(const Project& project);
    /// The seven steps for moving the site's own domain to the project's Pages project.
    static QStringList checklistSteps(const Project& project);

    AppBridge* bridge() const { return bridge_; }
    void setBridge(AppBridge* bridge);

    QString projectName() const;
    QString nameHint() const;
    QString liveAddress() const;
    QString cloudflareHint() const;
    bool showsContactSection() const;
    QString contactTo() const;
    QString contactFrom() const;
    QString resendHint() const;
    bool canDeploy() const;
    QString productionURL() const;
    QString deploymentURL() const;
    bool showsDomainSection() const;
    QStringList checklistSteps() const;

    /// Reads the stored credentials again, as after a change in the settings window.
    Q_INVOKABLE void refresh();
    /// Stores a field of the project at once; the next update shows it.
    Q_INVOKABLE void setProjectName(const QString& name);
    Q_INVOKABLE void setContactTo(const QString& addresses);
    Q_INVOKABLE void setContactFrom(const QString& address);
    /// Starts the deploy job.
    Q_INVOKABLE void deploy();
    /// Opens an address in the user's browser.
    Q_INVOKABLE void openAddress(const QString& address);

signals:
    void bridgeChanged();
    void changed();

private:
    const Project* project() const;
    QString projectID() const;

    QPointer<AppBridge> bridge_;
    Credentials credentials_;
};

}  // namespace mossferry
