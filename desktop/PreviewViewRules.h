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
#include <vector>

#include "core/project/Project.h"
#include "desktop/CurrentProject.h"

namespace mossferry {

/// What the preview stage shows for the current project: its page list, the page chosen,
/// the addresses of the two panes, and when a revision can start. The view makes one, so its
/// `selectedPath` and `instruction` start empty whenever the view is created.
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
    Q_PROPERTY(QString currentPath READ currentPath NOTIFY changed)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed)
    /// The source page of the current path; empty when no capture has that path.
    Q_PROPERTY(QUrl originalURL READ originalURL NOTIFY changed)
    /// The current path's address under "sitepreview".
    Q_PROPERTY(QUrl rebuiltURL READ rebuiltURL NOTIFY changed)
    /// The project's generated site folder.
    Q_PROPERTY(QString siteRoot READ siteRoot NOTIFY changed)
    Q_PROPERTY(bool canRevise READ canRevise NOTIFY changed)

public:
    using QObject::QObject;

    /// The paths of the built pages, in ascending order.
    static std::vector<std::string> pagePaths(const Project& project);
    /// The page shown: the selected one, else the first built page, else "/".
    static std::string currentPath(const Project& project, const std::optional<std::string>& selected);
    /// The address of the capture whose path is `path`, if any.
    static std::optional<URL> originalURL(const Project& project, std::string_view path);
    /// "Revise" works while no job runs and the instruction holds more than spaces and tabs.
    static bool canRevise(bool jobRunning, std::string_view instruction);
    /// The instruction to send: trimmed of white space and line breaks; absent when empty.
    static std::optional<std::string> revision(std::string_view instruction);

    CurrentProject* project() const { return project_; }
    void setProject(CurrentProject* project);
    QString selectedPath() const { return selectedPath_; }
    void setSelectedPath(const QString& path);
    QString instruction() const { return instruction_; }
    void setInstruction(const QString& instruction);

    bool hasBuiltPages() const;
    QStringList pagePaths() const;
    QString currentPath() const;
    int currentIndex() const;
    QUrl originalURL() const;
    QUrl rebuiltURL() const;
    QString siteRoot() const;
    bool canRevise() const;

    /// Sends the current page back to Claude with the trimmed instruction, then clears it;
    /// does nothing when the instruction is empty.
    Q_INVOKABLE void revise();
    /// Copies the site folder into a new subfolder of `folder` and shows the copy.
    Q_INVOKABLE void exportTo(const QUrl& folder);
    /// Moves the project on to the deploy stage.
    Q_INVOKABLE void goToDeploy();

signals:
    void projectChanged();
    void changed();

private:
    std::optional<std::string> selected() const;
    const Project* shown() const;

    QPointer<CurrentProject> project_;
    QString selectedPath_;
    QString instruction_;
};

}  // namespace mossferry
