import QtQuick
import QtQuick.Controls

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
        color: badge.migrated ? Qt.rgba(0.18, 0.62, 0.27, 0.18) : Qt.rgba(0.85, 0.51, 0.17, 0.18)
    }
}
