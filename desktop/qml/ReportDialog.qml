import QtQuick
import QtQuick.Dialogs
import Mossferry

// Asks where to save the content check's HTML report (offering the project's name in the
// Documents folder), then writes it and opens it. Made afresh for each use, like the export's
// folder chooser, so that it never answers with an earlier choice; it goes when answered.
FileDialog {
    title: "Save the content check report"
    fileMode: FileDialog.SaveFile
    nameFilters: ["HTML files (*.html)"]
    defaultSuffix: "html"
    acceptLabel: "Save"
    onAccepted: {
        AppBridge.current.saveReport(selectedFile)
        destroy()
    }
    onRejected: destroy()

    /// Opens the dialog on the offered name.
    function ask() {
        currentFolder = AppBridge.current.reportFolder
        selectedFile = AppBridge.current.reportFile
        open()
    }
}
