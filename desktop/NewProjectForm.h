#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace mossferry {

/// The new-migration sheet's state and its rule for Create. Made by the sheet, so it starts
/// afresh each time the sheet opens.
class NewProjectForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString urlText READ urlText WRITE setUrlText NOTIFY changed)
    Q_PROPERTY(bool owns READ owns WRITE setOwns NOTIFY changed)
    Q_PROPERTY(int pageLimit READ pageLimit WRITE setPageLimit NOTIFY changed)
    Q_PROPERTY(QString normalizedAddress READ normalizedAddress NOTIFY changed)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
    /// Why Create does not work yet; empty once it does.
    Q_PROPERTY(QString createBlockedReason READ createBlockedReason NOTIFY changed)
    /// The sources of the migrations that exist, as normalised addresses (from the sidebar).
    Q_PROPERTY(QStringList existingAddresses READ existingAddresses WRITE setExistingAddresses NOTIFY changed)
    /// "A migration of this site already exists." while the address is the site of one.
    Q_PROPERTY(QString duplicateWarning READ duplicateWarning NOTIFY changed)
    Q_PROPERTY(QString pageLimitLabel READ pageLimitLabel NOTIFY changed)
    Q_PROPERTY(QString widestPageLimitLabel READ widestPageLimitLabel CONSTANT)
    Q_PROPERTY(int minimumPages READ minimumPages CONSTANT)
    Q_PROPERTY(int maximumPages READ maximumPages CONSTANT)
    Q_PROPERTY(int pageStep READ pageStep CONSTANT)

public:
    using QObject::QObject;

    static constexpr int initialPages = 50;

    QString urlText() const { return urlText_; }
    void setUrlText(const QString& text);
    bool owns() const { return owns_; }
    void setOwns(bool owns);
    int pageLimit() const { return pageLimit_; }
    /// Keeps the limit within 1 to 200.
    void setPageLimit(int pages);

    /// The typed text trimmed, given "https://" when it does not start with "http", and
    /// normalised; empty when the address is not usable.
    QString normalizedAddress() const;
    /// A usable address and the ownership box ticked.
    bool canCreate() const { return owns_ && !normalizedAddress().isEmpty(); }
    QString createBlockedReason() const;
    QStringList existingAddresses() const { return existingAddresses_; }
    void setExistingAddresses(const QStringList& addresses);
    QString duplicateWarning() const;
    /// Whether two normalised addresses are the same site: the same host (with or without
    /// "www.") and the same path.
    static bool sameSite(const QString& a, const QString& b);
    /// "Up to 50 pages".
    QString pageLimitLabel() const { return limitLabel(pageLimit_); }
    /// The label at the largest limit, which has the most digits: the label's room.
    QString widestPageLimitLabel() const { return limitLabel(maximumPages()); }
    int minimumPages() const { return 1; }
    int maximumPages() const { return 200; }
    int pageStep() const { return 5; }

signals:
    void changed();

private:
    static QString limitLabel(int pages) { return "Up to " + QString::number(pages) + " pages"; }

    QString urlText_;
    QStringList existingAddresses_;
    bool owns_ = false;
    int pageLimit_ = initialPages;
};

}  // namespace mossferry
