#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/Job.h"
#include "app/model/StoredCredentials.h"
#include "core/project/Project.h"
#include "core/site/AuditSummary.h"
#include "desktop/CurrentProject.h"

namespace mossferry {

/// What the deploy stage shows for the current project, and its three text fields. The
/// fields keep what is typed: the name's hint, the address and the button follow the text at
/// once, while the project is saved only after a short pause in the typing, when a field is
/// left, before a deploy, or when the view goes away. Everything else comes from the
/// project, the stored credentials (as the model knows them) and the job.
class DeployViewRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// The project shown.
    Q_PROPERTY(CurrentProject* project READ project WRITE setProject NOTIFY projectChanged)

    /// The fields' texts: what was typed, or the project's value when nothing is pending.
    Q_PROPERTY(QString projectName READ projectName WRITE editProjectName NOTIFY fieldsChanged)
    Q_PROPERTY(QString contactTo READ contactTo WRITE editContactTo NOTIFY fieldsChanged)
    Q_PROPERTY(QString contactFrom READ contactFrom WRITE editContactFrom NOTIFY fieldsChanged)
    Q_PROPERTY(QString nameHint READ nameHint NOTIFY fieldsChanged)
    /// Why a contact field's text can't be used, beside it; empty while it can.
    Q_PROPERTY(QString contactToHint READ contactToHint NOTIFY checksChanged)
    Q_PROPERTY(QString contactFromHint READ contactFromHint NOTIFY checksChanged)
    /// While the site has a form and no recipient is typed: the warning before a deploy.
    Q_PROPERTY(QString recipientWarning READ recipientWarning NOTIFY checksChanged)
    /// After a deploy, while the typed name is another: what deploying under it will do.
    Q_PROPERTY(QString renameNote READ renameNote NOTIFY checksChanged)
    Q_PROPERTY(QString liveAddress READ liveAddress NOTIFY fieldsChanged)
    Q_PROPERTY(bool canDeploy READ canDeploy NOTIFY deployableChanged)
    /// Why "Deploy to Cloudflare" does not work; empty while it does.
    Q_PROPERTY(QString deployBlockedReason READ deployBlockedReason NOTIFY deployableChanged)
    /// For the saved name: the steps show once deployed, and name what was deployed.
    Q_PROPERTY(QStringList checklistSteps READ checklistSteps NOTIFY stateChanged)

    Q_PROPERTY(QString cloudflareHint READ cloudflareHint NOTIFY stateChanged)
    Q_PROPERTY(QString resendHint READ resendHint NOTIFY stateChanged)
    Q_PROPERTY(bool showsContactSection READ showsContactSection NOTIFY stateChanged)
    Q_PROPERTY(QString productionURL READ productionURL NOTIFY stateChanged)
    Q_PROPERTY(QString deploymentURL READ deploymentURL NOTIFY stateChanged)
    Q_PROPERTY(bool showsDomainSection READ showsDomainSection NOTIFY stateChanged)
    /// Why the project's last deploy failed, while it did; empty otherwise.
    Q_PROPERTY(QString lastDeployFailure READ lastDeployFailure NOTIFY stateChanged)
    /// The labels of the two addresses: after a failed deploy they are the previous deployment's.
    Q_PROPERTY(QString productionLabel READ productionLabel NOTIFY stateChanged)
    Q_PROPERTY(QString deploymentLabel READ deploymentLabel NOTIFY stateChanged)
    /// `ContentCheckRules::deployWarning` of the project's content check; empty without one.
    Q_PROPERTY(QString contentWarning READ contentWarning NOTIFY stateChanged)
    /// `unmigratedWarning` of the project's content check; empty without one.
    Q_PROPERTY(QString unmigratedWarning READ unmigratedWarning NOTIFY stateChanged)
    /// `auditWarning` of the project's audit; empty without one, or while no page did worse.
    Q_PROPERTY(QString auditWarning READ auditWarning NOTIFY stateChanged)

public:
    /// How long the typing must pause before the project is saved.
    static constexpr std::chrono::milliseconds savePause{400};

    explicit DeployViewRules(QObject* parent = nullptr);
    /// Saves what is still pending.
    ~DeployViewRules() override;

    /// The rule's hint under the name while the name breaks it; absent for a valid name.
    static std::optional<std::string> nameHint(std::string_view name);
    /// Where the first deploy will put the site: "https://" + name + the Pages domain suffix;
    /// empty for a name that breaks the rule, which is never shown as an address.
    static std::string liveAddress(std::string_view name);
    /// Why `addresses`, separated by commas, are not all e-mail addresses; absent when they
    /// are, or when there are none.
    static std::optional<std::string> contactToHint(std::string_view addresses);
    /// Why `address` is neither an e-mail address nor a name with one in angle brackets;
    /// absent when it is one, or empty.
    static std::optional<std::string> contactFromHint(std::string_view address);
    /// The warning while the site has a contact form and `contactTo` names no recipient.
    static std::optional<std::string> recipientWarning(const Project& project, std::string_view contactTo);
    /// After a deploy, when the valid `name` is not the Pages project deployed to: that a new
    /// Pages project will be made, and that the old site stays.
    static std::optional<std::string> renameNote(const Project& project, std::string_view name);
    /// The settings hint while the Cloudflare account ID or API token is not stored.
    static std::optional<std::string> cloudflareHint(const StoredCredentials& credentials);
    /// The warning while no Resend key is stored.
    static std::optional<std::string> resendHint(const StoredCredentials& credentials);
    /// Whether the site has a contact form, and so the contact section shows.
    static bool showsContactSection(const Project& project);
    /// "Deploy to Cloudflare": no job, a valid `name`, both Cloudflare credentials and a built page.
    static bool canDeploy(const Project& project, std::string_view name, const StoredCredentials& credentials,
                          bool jobRunning);
    /// The first thing that keeps `canDeploy` false, in words; empty when nothing does.
    static QString deployBlockedReason(const Project& project, std::string_view name,
                                       const StoredCredentials& credentials, bool jobRunning);
    /// Whether a deployment has given the project its production address.
    static bool showsDomainSection(const Project& project);
    /// "The last deploy failed: " + the failure's description, while `last` is a failed
    /// deploy; absent otherwise.
    static std::optional<std::string> lastDeployFailure(const EndedJob* last);
    /// The seven steps for moving the site's own domain to the project's Pages project.
    static QStringList checklistSteps(const Project& project);
    /// While the rebuilt pages link to pages that were not migrated: "59 pages that were not
    /// migrated are linked 327 times; raise the page limit and resume the crawl, or deploy
    /// anyway." A warning, never a block.
    static std::optional<std::string> unmigratedWarning(const MigrationReport& report);
    /// While any audited page is heavier on a phone, slower (LCP, when both sides have one) or
    /// has more accessibility issues than its original: which, per kind, and that the deploy
    /// may go ahead. A warning, never a block; absent while no page did worse.
    static std::optional<std::string> auditWarning(const AuditSummary& summary);

    CurrentProject* project() const { return project_; }
    void setProject(CurrentProject* project);

    QString projectName() const;
    QString contactTo() const;
    QString contactFrom() const;
    /// A keystroke in a field: keeps the text and saves it after `savePause` without another.
    void editProjectName(const QString& name);
    void editContactTo(const QString& addresses);
    void editContactFrom(const QString& address);

    QString nameHint() const;
    QString contactToHint() const;
    QString contactFromHint() const;
    QString recipientWarning() const;
    QString renameNote() const;
    QString liveAddress() const;
    QString cloudflareHint() const;
    bool showsContactSection() const;
    QString resendHint() const;
    bool canDeploy() const;
    QString deployBlockedReason() const;
    QString productionURL() const;
    QString deploymentURL() const;
    bool showsDomainSection() const;
    QString lastDeployFailure() const;
    QString productionLabel() const;
    QString deploymentLabel() const;
    QStringList checklistSteps() const;
    QString contentWarning() const;
    QString unmigratedWarning() const;
    QString auditWarning() const;

    /// Saves the fields' pending texts now, as when a field is left.
    Q_INVOKABLE void saveEdits();
    /// Saves the pending texts, then starts the deploy job.
    Q_INVOKABLE void deploy();
    /// Opens an address in the user's browser.
    Q_INVOKABLE void openAddress(const QString& address);

signals:
    void projectChanged();
    /// A field's text, and what follows it at once (the name's hint, the address).
    void fieldsChanged();
    /// Whether "Deploy to Cloudflare" works.
    void deployableChanged();
    /// What follows the saved project, the credentials and the deployment.
    void stateChanged();
    /// What follows both the typed texts and the project: the checks beside the fields.
    void checksChanged();

private:
    /// The texts typed into the fields and not saved yet, and the project they belong to.
    struct Pending {
        UUID projectID;
        std::optional<QString> name;
        std::optional<QString> contactTo;
        std::optional<QString> contactFrom;
    };

    const Project* shown() const;
    StoredCredentials credentials() const;
    std::string typedName() const;
    /// Keeps `text` in `field` of the pending edits and restarts the pause.
    void edit(std::optional<QString> Pending::*field, const QString& text);
    void projectFieldsChanged();
    void projectStateChanged();

    QPointer<CurrentProject> project_;
    std::optional<Pending> pending_;
    QTimer pause_;
};

}  // namespace mossferry
