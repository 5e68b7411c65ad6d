#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/Project.h"
#include "desktop/CurrentProject.h"
#include "desktop/PreviewPageSortModel.h"

namespace mossferry {

/// What the preview stage shows for the current project: its page list, the page chosen,
/// the addresses of the two panes, and when a revision can start. The view makes one, so its
/// `instruction` starts empty whenever the view is created; the chosen page and order are
/// the project's, kept while the app runs.
class PreviewViewRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// The project shown.
    Q_PROPERTY(CurrentProject* project READ project WRITE setProject NOTIFY projectChanged)
    /// The page chosen in the list; empty while none is.
    Q_PROPERTY(QString selectedPath READ selectedPath WRITE setSelectedPath NOTIFY changed)
    /// The text of the change request.
    Q_PROPERTY(QString instruction READ instruction WRITE setInstruction NOTIFY changed)

    Q_PROPERTY(bool hasBuiltPages READ hasBuiltPages NOTIFY changed)
    Q_PROPERTY(QStringList pagePaths READ pagePaths NOTIFY changed)
    /// The page list with its badges, in the order chosen with `worstFirst`.
    Q_PROPERTY(PreviewPageSortModel* pages READ pages CONSTANT)
    /// The list shows the pages that kept the least text first, else in ascending order.
    Q_PROPERTY(bool worstFirst READ worstFirst WRITE setWorstFirst NOTIFY currentIndexChanged)
    Q_PROPERTY(QString currentPath READ currentPath NOTIFY changed)
    /// The current path's row in `pages`.
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
    /// The source page of the current path; empty when no capture has that path.
    Q_PROPERTY(QUrl originalURL READ originalURL NOTIFY changed)
    /// The current path's address under "sitepreview".
    Q_PROPERTY(QUrl rebuiltURL READ rebuiltURL NOTIFY changed)
    /// The project's generated site folder.
    Q_PROPERTY(QString siteRoot READ siteRoot NOTIFY changed)
    Q_PROPERTY(bool canRevise READ canRevise NOTIFY changed)
    /// "Audit": no job is running and the project has rebuilt pages to measure.
    Q_PROPERTY(bool canAudit READ canAudit NOTIFY changed)
    /// "Revised /about. $0.07" once the last revision sent from here is done; empty otherwise.
    Q_PROPERTY(QString revisedText READ revisedText NOTIFY changed)
    /// Beside Revise: the confirmation while there is one, else why Revise does not work.
    Q_PROPERTY(QString reviseNote READ reviseNote NOTIFY changed)

    /// The content check of the current page is known, and the list under the panes shows.
    Q_PROPERTY(bool showsContentCheck READ showsContentCheck NOTIFY contentCheckChanged)
    /// The line above the list: `ContentCheckRules::missingTitle`, or "Checking the content…"
    /// while the check is awaited; empty when there is nothing to check.
    Q_PROPERTY(QString missingTitle READ missingTitle NOTIFY contentCheckChanged)
    /// What the current page lacks: one {kind, text} map per item, as
    /// `ContentCheckRules::missingItems` lists them.
    Q_PROPERTY(QVariantList missingItems READ missingItems NOTIFY contentCheckChanged)

public:
    explicit PreviewViewRules(QObject* parent = nullptr);

    /// The paths of the built pages, in ascending order.
    static std::vector<std::string> pagePaths(const Project& project);
    /// The page shown: the selected one, else the first built page, else "/".
    static std::string currentPath(const Project& project, const std::optional<std::string>& selected);
    /// The address of the capture whose path is `path`, if any.
    static std::optional<URL> originalURL(const Project& project, std::string_view path);
    /// The built page that `address` shows in either pane: a "sitepreview" address of the
    /// rebuilt site, or the source address of a capture; absent for any other address.
    static std::optional<std::string> pageAt(const Project& project, const QUrl& address);
    /// Whether `address` is a web address on a host other than the source site's (with or
    /// without "www.").
    static bool leavesSite(const Project& project, const QUrl& address);
    /// "Revise" works while no job runs and the instruction holds more than white space.
    static bool canRevise(bool jobRunning, std::string_view instruction);
    /// The instruction to send: trimmed of white space and line breaks; absent when empty.
    static std::optional<std::string> revision(std::string_view instruction);
    /// "Revised /about. $0.07": a revision's confirmation with what it cost.
    static QString revisedText(const QString& path, double cost);
    /// Why Revise does not work; empty while it does.
    static QString reviseBlockedReason(bool jobRunning, std::string_view instruction);
    /// The page at `path` in `report`, rebuilt or not; null when the report has none.
    static const PageReport* pageReport(const MigrationReport& report, std::string_view path);

    CurrentProject* project() const { return project_; }
    void setProject(CurrentProject* project);
    QString selectedPath() const { return selectedPath_; }
    void setSelectedPath(const QString& path);
    QString instruction() const { return instruction_; }
    void setInstruction(const QString& instruction);

    bool hasBuiltPages() const;
    QStringList pagePaths() const;
    PreviewPageSortModel* pages() { return &pages_; }
    bool worstFirst() const { return pages_.worstFirst(); }
    void setWorstFirst(bool worstFirst);
    QString currentPath() const;
    int currentIndex() const;
    QUrl originalURL() const;
    QUrl rebuiltURL() const;
    QString siteRoot() const;
    bool canRevise() const;
    bool canAudit() const;
    QString revisedText() const { return revisedText_; }
    QString reviseNote() const;
    bool showsContentCheck() const;
    QString missingTitle() const;
    QVariantList missingItems() const;

    /// Sends the current page back to Claude with the trimmed instruction; does nothing when
    /// the instruction is empty. The instruction stays until the revision is done, so that a
    /// failed one can be sent again.
    Q_INVOKABLE void revise();
    /// Starts the audit of the project's rebuilt pages as a job, while `canAudit`.
    Q_INVOKABLE void audit();
    /// A link followed in either pane: selects the built page it leads to, so that the list
    /// and both panes move to it together. Returns false, selecting nothing, for an address
    /// that is no built page.
    Q_INVOKABLE bool followLink(const QUrl& address);
    Q_INVOKABLE bool leavesSite(const QUrl& address) const { return shown() && leavesSite(*shown(), address); }
    /// Fills the change request with the instruction that asks for the current page's
    /// missing item at `index` back; does not send it.
    Q_INVOKABLE void restore(int index);
    /// Fills the change request with the instruction that asks for everything the current
    /// page lacks; does not send it.
    Q_INVOKABLE void restoreAll();
    /// Copies the site folder into a new subfolder of `folder`; returns the copy, or an empty
    /// address when nothing was copied.
    Q_INVOKABLE QUrl exportTo(const QUrl& folder);
    /// Shows a local folder in the desktop's file manager.
    Q_INVOKABLE void openFolder(const QUrl& folder);
    /// Moves the project on to the deploy stage.
    Q_INVOKABLE void goToDeploy();

signals:
    void projectChanged();
    void changed();
    /// The current page's row in the list moved, or the order changed.
    void currentIndexChanged();
    /// The content check of the current page.
    void contentCheckChanged();

private:
    std::optional<std::string> selected() const;
    const Project* shown() const;
    /// The current page in the project's content check; null without one.
    const PageReport* currentReport() const;
    /// Fills the change request with an instruction for the current page only.
    void fill(const QString& instruction);
    /// The end of a job of the shown project: a revision sent from here clears its instruction
    /// and says what it cost when done, and keeps it otherwise.
    void jobEnded();
    /// Takes the shown project's kept page and order; keeps them when they change.
    void takeChoice();
    void keepChoice();

    struct SentRevision {
        UUID project;
        QString title;  // the revision job's title
        QString path, instruction;
        double spendBefore = 0;
    };

    QPointer<CurrentProject> project_;
    PreviewPageSortModel pages_;
    QString selectedPath_;
    QString instruction_;
    QString filled_;  // the instruction `fill` gave, cleared when another page is chosen
    std::optional<SentRevision> sent_;
    QString revisedText_;
};

}  // namespace mossferry
