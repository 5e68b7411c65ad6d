#include "desktop/ShortcutText.h"

#include <QKeySequence>

namespace mossferry {

QString ShortcutText::of(const QVariant& shortcut) {
    if (!shortcut.isValid()) return {};
    // A standard key comes as its number, a written sequence as text.
    const QKeySequence sequence = shortcut.typeId() == QMetaType::QString
                                      ? QKeySequence(shortcut.toString())
                                      : QKeySequence(QKeySequence::StandardKey(shortcut.toInt()));
    return sequence.toString(QKeySequence::NativeText);
}

}  // namespace mossferry
