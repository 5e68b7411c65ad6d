#pragma once
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace mossferry {

/// A shortcut as the desktop writes it in menus ("Ctrl+,", "Ctrl+Q"), for the views.
class ShortcutText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ShortcutText(QObject* parent = nullptr) : QObject(parent) {}

    /// The text of `shortcut`, a key sequence's text or a standard key; empty for none.
    Q_INVOKABLE static QString of(const QVariant& shortcut);
};

}  // namespace mossferry
