import QtQuick
import QtQuick.Dialogs
import Mossferry

// Asks where to save the content check's HTML report (offering the project's name in the
// last folder used, else the home folder), then writes it and opens it. Made afresh for each
// use, like the export's folder chooser, so that it never answers with an earlier choice; it
// goes when answered.
FileDialog {
    title: "Save the content check report"
    fileMode: FileDialog.SaveFile
    nameFilters: ["HTML files (*.html)"]
    defaultSuffix: "html"
    acceptLabel: "Save"
    onAccepted: {
        RecentFolder.remember(selectedFile)
        AppBridge.current.saveReport(selectedFile)
        destroy()
    }
    onRejected: destroy()

    /// Opens the dialog on the offered name.
    function ask() {
        currentFolder = RecentFolder.folder
        selectedFile = RecentFolder.place(AppBridge.current.reportFile)
        open()
    }
}
