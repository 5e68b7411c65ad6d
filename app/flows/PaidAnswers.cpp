#include "app/flows/PaidAnswers.h"

#include "app/model/JobContext.h"

namespace mossferry {

void PaidAnswers::takeInEarlier(Project& project) {
    auto entries = PaidAnswerJournal::read(file_);
    if (entries.empty()) {
        PaidAnswerJournal::remove(file_);  // nothing readable: a line cut short, at most
        return;
    }
    const auto taken = PaidAnswerJournal::takeInto(project, entries);
    const std::string what = PaidAnswerJournal::describe(taken.empty() ? entries : taken);
    if (!taken.empty())
        job_.post([id = id_, entries](FlowSink& model) {
            // Applied to the document as it is on disk too, where it takes only what is missing.
            model.update(id, ProjectField::design | ProjectField::builtPages | ProjectField::usage,
                         [entries](Project& p) { PaidAnswerJournal::takeInto(p, entries); });
        });
    try {
        job_.waitForSaves();
    } catch (const SaveError& error) {
        const bool one = (taken.empty() ? entries : taken).size() == 1;
        throw SaveError("Couldn't save " + what + " that an earlier run paid for, so nothing more is paid for now; " +
                        (one ? "it stays" : "they stay") + " in the project folder for the next try: " +
                        error.description());
    }
    if (!taken.empty())
        job_.post([what](FlowSink& model) {
            model.appendLog("Saved " + what + " that an earlier run paid for but couldn't save");
        });
    PaidAnswerJournal::remove(file_);
}

bool PaidAnswers::keep(const PaidAnswerJournal::Entry& entry) {
    try {
        store_.files().createFolders(file_.parent_path());
        PaidAnswerJournal::append(store_.files(), file_, entry);
        return true;
    } catch (const std::exception&) {
        return false;  // the full disk that stops this is told by the save that follows
    }
}

void PaidAnswers::settle() {
    job_.waitForSaves();
    PaidAnswerJournal::remove(file_);
}

}  // namespace mossferry
