import QtQuick
import QtQuick.Controls
import Mossferry

// One feature flag's label on a capsule, green when it migrates, orange otherwise.
Label {
    id: badge
    property bool migrated
    leftPadding: 6
    rightPadding: 6
    topPadding: 2
    bottomPadding: 2
    font.pointSize: Qt.application.font.pointSize * 0.75
    background: Rectangle {
        radius: height / 2
        color: badge.migrated ? Theme.successFill : Theme.warningFill
    }
}
