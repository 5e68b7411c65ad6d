// The Claude half of the pipeline: the estimate, the rebuild, the revision of one page, and
// the step that turns the rebuilt pages into the site folder. Runs on the job thread and
// reaches the model only through the job context.

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "app/AppModel.h"
#include "core/claude/Content.h"
#include "core/claude/ModelPricing.h"
#include "core/common/Text.h"
#include "core/net/URLNormalizer.h"
#include "core/project/SitePlatform.h"
#include "core/rebuild/CostEstimator.h"
#include "core/rebuild/RebuildPlanner.h"
#include "core/rebuild/RebuildSchemas.h"
#include "core/rebuild/Rebuilder.h"
#include "core/site/SiteAssembler.h"

namespace mossferry {

namespace {

// Passed with each `send` in this file, for the design, a page and a revision alike. The estimate
// does not use it: it prices expected output instead.
constexpr std::int64_t maxTokens = 64000;
// The design call's output in the estimate. It is a fixed figure, whereas a page's output is
// derived from the length of its HTML.
constexpr std::int64_t designOutputTokens = 12000;
// Stands in for the design block of a project that has no design yet.
constexpr std::int64_t futureDesignTokens = 5000;
// The request text around a page's reduced HTML, for a page whose count failed.
constexpr std::int64_t heuristicExtraChars = 8000;
// Limits the pages after the first, which is built alone beforehand. Each page in flight has a
// thread of its own.
constexpr std::size_t pagesInFlight = 3;
// Shares one status map with the page paths, so it must never equal a path: the two entries would
// overwrite each other.
const std::string designKey = "design";

// Counts code points rather than bytes, so an accented letter that takes two bytes in UTF-8 still
// counts once.
std::int64_t characters(std::string_view text) {
    std::int64_t count = 0;
    Text::forEachCodePoint(text, [&](Text::CodePoint) { ++count; });
    return count;
}

// Rounds to cents: 1.239 gives "$1.24" and 0.004 gives "$0.00". `snprintf` cuts the text at the
// buffer's size instead of writing past it.
std::string dollars(double amount) {
    char text[64];
    std::snprintf(text, sizeof text, "$%.2f", amount);
    return text;
}

/// The first capture at "/", else the first capture; none for a project without captures.
const PageCapture* homePage(const Project& project) {
    auto root = std::find_if(project.captures.begin(), project.captures.end(),
                             [](const PageCapture& c) { return c.path == "/"; });
    // Both results point into `project.captures`, so they hold only while that vector lives and is
    // not changed.
    if (root != project.captures.end()) return &*root;
    return project.captures.empty() ? nullptr : &project.captures.front();
}

/// Captures by path; when two share a path, the first wins.
std::map<std::string, const PageCapture*> capturesByPath(const Project& project) {
    std::map<std::string, const PageCapture*> index;
    // `emplace` leaves an existing key alone, which is what lets the first capture win; assigning
    // through `[]` would let the last one win. The values point into `project.captures`.
    for (const auto& capture : project.captures) index.emplace(capture.path, &capture);
    return index;
}

// Used both to count the design call and to send it, so that the estimate measures the same
// request the rebuild makes.
ClaudeRequest designRequest(const Project& project, const ProjectStore& store,
                            const PageCapture& home) {
    return Rebuilder::designRequest(home, store.screenshots(home, project.id), project.displayName,
                                    project.platform, project.captures, project.assetMap);
}

// The design is a parameter of its own, not read from the project, because the estimate also
// builds page requests for a project without one and then passes an empty design.
ClaudeRequest pageRequest(const Project& project, const ProjectStore& store,
                          const PageCapture& page, const DesignSystem& design) {
    return Rebuilder::pageRequest(page, store.screenshots(page, project.id), design,
                                  project.captures, project.assetMap);
}

// One capture with the form flag is enough for the whole site to get the contact worker.
bool hasForm(const Project& project) {
    return std::any_of(project.captures.begin(), project.captures.end(), [](const PageCapture& c) {
        return std::find(c.flags.begin(), c.flags.end(), FeatureFlag::form) != c.flags.end();
    });
}

// Assembles the whole site from the project passed in, not from the saved one, so callers can
// write changes before they save them.
void writeSite(const Project& project, const std::vector<std::string>& removedPaths,
               const ProjectStore& store) {
    // Without a design nothing happens at all: no file is written and `removedPaths` is not
    // handled either. The dereference below depends on this check.
    if (!project.design) return;
    SiteAssembler::Input input{
        .siteName = project.displayName,
        .sourceURL = project.sourceURL,
        .design = *project.design,
        .pages = {},
        .captures = project.captures,
        .assetMap = project.assetMap,
        .platform = project.platform,
        .publicBaseURL = AppModel::publicBaseURL(project),
        .includeContactWorker = hasForm(project),
    };
    // Every built page goes into the site, so a removed page must be erased from `builtPages`
    // before this runs, as `finish` does.
    for (const auto& [path, page] : project.builtPages) input.pages.push_back(page);
    SiteAssembler::write(SiteAssembler::files(input), store.siteDirectory(project.id), removedPaths);
}


/// The project, its store and its estimate as they are now, read on the main thread.
struct Snapshot {
    // Empty when the model has no such project, for example one deleted while the job was waiting.
    // Each job checks this before it does anything else.
    std::optional<Project> project;
    ProjectStore store;
    std::optional<EstimateInfo> estimate;
};

// Reads all three in a single main-thread call, so they belong to the same moment; separate calls
// could pair a project with an estimate set in between.
Snapshot snapshot(JobContext& job, const UUID& id) {
    return job.onMain([&](AppModel& model) {
        auto found = model.estimates().find(id);
        return Snapshot{model.project(id), model.store(),
                        found == model.estimates().end() ? std::nullopt
                                                         : std::optional(found->second)};
    });
}

// The client is made on the main thread because it is built from the model's options.
// `makeClaudeClient` throws when the key is missing, so jobs call this before they count or send
// anything.
ClaudeClient claudeClient(JobContext& job) {
    return job.onMain([](AppModel& model) { return model.makeClaudeClient(); });
}

// ---------------------------------------------------------------------------------------------
// Estimate

class Estimate {
public:
    // Keeps references only, so the job, client, project and store must outlive the object.
    // `estimateWork` runs it within one statement, over locals that do.
    Estimate(JobContext& job, const ClaudeClient& client, const Project& project,
             const ProjectStore& store, bool forceAll)
        : job_(job), client_(client), project_(project), store_(store), forceAll_(forceAll) {}

    // The order matters: `countPrefix` sets the design, the extra tokens and the prefix that
    // `countPages` reads for each page. Called later, it would leave the pages priced with zeros.
    EstimateInfo run() {
        auto plan = RebuildPlanner::plan(project_.captures, project_.builtPages,
                                         project_.design.has_value(), forceAll_);
        std::vector<PlannedCall> calls;
        if (plan.needsDesign) countDesign(calls);
        countPrefix();
        countPages(plan.toBuild, calls);
        // `forceAll_` is kept with the figures because `rebuildWork` reads it back to plan the
        // same way as the run that was priced.
        return {plan, CostEstimator::estimate(calls, ModelPricing::opus55), forceAll_};
    }

private:
    // Counts the system prompt and the messages; the request's schema is passed only when the call
    // is really sent.
    std::int64_t count(const ClaudeRequest& request) {
        return client_.countTokens(request.system, request.messages, job_.stopToken());
    }

    // Has no fallback for a failed count, unlike `pageCall`: an exception here ends the estimate.
    void countDesign(std::vector<PlannedCall>& calls) {
        const PageCapture* home = homePage(project_);
        if (!home) return;
        job_.setDetail("Counting tokens for the design step\u2026");
        job_.setProgress(std::nullopt);
        // The 0 is the shared prefix: the design call has none in common with the page calls.
        calls.push_back({count(designRequest(project_, store_, *home)), 0, designOutputTokens});
    }

    /// The system prefix every page call shares, with the design it will carry.
    void countPrefix() {
        design_ = project_.design.value_or(DesignSystem{});
        // A project with a design has it counted as part of the system prompt, so nothing is
        // added. Without one, a prefix counted at 3000 tokens becomes 3000 + 5000 = 8000.
        extra_ = project_.design ? 0 : futureDesignTokens;
        // A count needs at least one message, so the shortest one stands beside the system prompt
        // and adds almost nothing to the figure.
        JSONValue::Array messages{Content::user({Content::text(".")})};
        prefix_ = client_.countTokens(Rebuilder::pageSystem(design_), messages, job_.stopToken()) +
                  extra_;
    }

    void countPages(const std::vector<std::string>& paths, std::vector<PlannedCall>& calls) {
        auto byPath = capturesByPath(project_);
        const auto total = paths.size();
        for (std::size_t i = 0; i < total; ++i) {
            // Checked before each page, so a stop during a long list takes effect without counting
            // the remaining pages.
            job_.throwIfCancelled();
            auto found = byPath.find(paths[i]);
            if (found == byPath.end()) continue;
            job_.setDetail("Counting tokens (" + std::to_string(i + 1) + "/" +
                           std::to_string(total) + ")\u2026");
            // Progress is the share of pages already behind, while the text names the current one:
            // of 4 pages, the last shows "4/4" at 0.75.
            job_.setProgress(static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(total, 1)));
            calls.push_back(pageCall(*found->second));
        }
    }

    PlannedCall pageCall(const PageCapture& page) {
        // Needed even when the count succeeds, because the expected output is always worked out
        // from the HTML's length.
        const std::int64_t htmlChars = characters(page.reducedHTML);
        std::int64_t input = 0;
        try {
            input = count(pageRequest(project_, store_, page, design_));
        } catch (const CancellationError&) {
            // Caught ahead of the general handler, so that a stop ends the estimate instead of
            // passing for a failed count and being replaced by a guess.
            throw;
        } catch (const std::exception&) {
            // An uncountable page still gets a figure, from its size.
            input = CostEstimator::heuristicInputTokens(
                htmlChars + heuristicExtraChars, static_cast<std::int64_t>(page.screenshotFiles.size()));
        }
        // The prefix is part of the input, so the missing design must be added to both. With 5000
        // extra, an input counted at 9000 becomes 14000 and a prefix of 3000 becomes 8000, which
        // leaves the page's own share at 6000 as before.
        return {input + extra_, prefix_, CostEstimator::expectedOutputTokens(htmlChars)};
    }

    JobContext& job_;
    const ClaudeClient& client_;
    const Project& project_;
    const ProjectStore& store_;
    bool forceAll_;
    // This and the two figures below are set by `countPrefix` and only read afterwards.
    DesignSystem design_;
    std::int64_t extra_ = 0;
    std::int64_t prefix_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Rebuild

struct PageJob {
    std::string path;
    // The capture's content hash when the job was made. `build` hands it to `parsePage` along with
    // the answer.
    std::string sourceHash;
    // Built completely before any page thread starts, so the threads need not read `project_`
    // while `apply` is changing it.
    ClaudeRequest request;
};

/// The outcome of one page call: the page and its usage, or the failure's description.
struct PageResult {
    std::string path;
    // Decides how `apply` treats the result: with a page it is stored and saved, without one
    // `failure` is shown and logged.
    std::optional<BuiltPage> page;
    ClaudeUsage usage;
    std::string failure;
};

class Rebuild {
public:
    // The project and store are taken by value. The rebuild changes its own copy on the job thread
    // and hands it to the model through `save`.
    Rebuild(JobContext& job, const ClaudeClient& client, Project project, ProjectStore store,
            bool forceAll)
        : job_(job), client_(client), project_(std::move(project)), store_(std::move(store)),
          forceAll_(forceAll) {}

    // Plans again from the captures and built pages, then goes in a fixed order: the design first,
    // because every page request carries it, then one page alone, then the others, and last the
    // site folder.
    void run() {
        plan_ = RebuildPlanner::plan(project_.captures, project_.builtPages,
                                     project_.design.has_value(), forceAll_);
        announce();
        if (plan_.needsDesign) {
            if (const PageCapture* home = homePage(project_)) design(*home);
        }
        // Reached without a design when, for example, the plan asks for one but there is no
        // capture to make it from. `makeJobs` dereferences the design, so the run has to end here.
        if (!project_.design) throw AppError("No design system available.");
        makeJobs();
        job_.setDetail("Rebuilding pages\u2026");
        job_.setProgress(0.0);
        if (!jobs_.empty()) {
            setStatus(jobs_.front().path, BuildStatus::running(0));
            // Alone, so that it writes the shared prefix to the prompt cache for the others.
            apply(build(jobs_.front()));
        }
        // `build` returns its failures as results, so a stop during the first page does not
        // surface by itself. This check ends the run before more calls start.
        job_.throwIfCancelled();
        buildTheRest();
        finish();
    }

private:
    const UUID& id() const { return project_.id; }

    void setStatus(const std::string& key, BuildStatus status) {
        job_.onMain([&](AppModel& model) { model.setBuildStatus(id(), key, std::move(status)); });
    }

    // Sets the queued statuses and the stage in one main-thread step, so the rebuild stage never
    // shows without its list of pages.
    void announce() {
        std::map<std::string, BuildStatus> statuses;
        if (plan_.needsDesign) statuses[designKey] = BuildStatus::queued();
        for (const auto& path : plan_.toBuild) statuses[path] = BuildStatus::queued();
        job_.onMain([&](AppModel& model) {
            model.setBuildStatus(id(), std::move(statuses));
            model.setStage(id(), Stage::rebuild);
        });
    }

    /// Streaming progress of `key`: never replaces a final status, and is dropped once the
    /// project's status map is gone.
    ClaudeClient::Progress progressOf(const std::string& key) {
        // The key is copied because the callback outlives this function's argument. The callback
        // also uses `this`, so the object must live until the call has ended.
        return [this, key](std::int64_t chars) {
            job_.onMain([&](AppModel& model) {
                auto project = model.buildStatus().find(id());
                if (project == model.buildStatus().end()) return;
                // A key missing from the map does not stop the update: it gets a running status.
                // Only a done or failed entry is left as it is.
                auto current = project->second.find(key);
                if (current != project->second.end() &&
                    (current->second.kind == BuildStatus::Kind::done ||
                     current->second.kind == BuildStatus::Kind::failed))
                    return;
                model.setBuildStatus(id(), key, BuildStatus::running(chars));
            });
        };
    }

    // The answer is parsed into a local first, so a failed call or an unreadable answer leaves
    // `project_` without a half-made design.
    void design(const PageCapture& home) {
        setStatus(designKey, BuildStatus::running(0));
        job_.setDetail("Designing the shared look from the home page\u2026");
        job_.setProgress(std::nullopt);
        ClaudeResult result;
        DesignSystem design;
        try {
            auto request = designRequest(project_, store_, home);
            result = client_.send(request.system, request.messages, request.schema, maxTokens,
                                  job_.stopToken(), progressOf(designKey));
            design = Rebuilder::parseDesign(result.text);
        } catch (const std::exception& error) {
            setStatus(designKey, BuildStatus::failed(describe(error)));
            // Unlike a page's failure, this one ends the whole rebuild, since no page can be
            // requested without the design.
            throw;
        }
        project_.design = std::move(design);
        project_.totalUsage += result.usage;
        job_.onMain([&](AppModel& model) {
            if (result.usedFallback) model.appendLog("Design step was answered by a fallback model");
            // Saved before any page is built, so a stop or failure later on does not lose the
            // finished design.
            model.save(project_);
            model.setBuildStatus(id(), designKey, BuildStatus::done());
        });
    }

    // Must run after the design step, as the requests embed the design. The order of
    // `plan_.toBuild` is kept, so its first page with a capture is the one built alone.
    void makeJobs() {
        auto byPath = capturesByPath(project_);
        for (const auto& path : plan_.toBuild) {
            auto found = byPath.find(path);
            if (found == byPath.end()) continue;
            const PageCapture& page = *found->second;
            jobs_.push_back({path, page.contentHash(), pageRequest(project_, store_, page, *project_.design)});
        }
    }

    /// One page call; its failure is a result, never an exception.
    PageResult build(const PageJob& page) {
        // Runs on the job thread for the first page and on page threads for the rest, so it must
        // not touch `project_` or `done_`. The handler also matters for the threads: an exception
        // that left one would terminate the program.
        try {
            auto result = client_.send(page.request.system, page.request.messages,
                                       page.request.schema, maxTokens, job_.stopToken(),
                                       progressOf(page.path));
            return {page.path, Rebuilder::parsePage(result.text, page.path, page.sourceHash),
                    result.usage, {}};
        } catch (const std::exception& error) {
            return {page.path, std::nullopt, {}, describe(error)};
        }
    }

    // Called only on the job thread, which is why `project_` and `done_` need no lock.
    void apply(const PageResult& result) {
        // Failed pages count too, so the progress reaches 1.0 even when some calls fail.
        ++done_;
        const auto total = jobs_.size();
        job_.setDetail("Rebuilt " + std::to_string(done_) + " of " + std::to_string(total) + " pages");
        job_.setProgress(static_cast<double>(done_) / static_cast<double>(std::max<std::size_t>(total, 1)));
        if (result.page) {
            // Only a success replaces the entry; after a failure the page keeps its earlier built
            // version, if it had one.
            project_.builtPages[result.path] = *result.page;
            project_.totalUsage += result.usage;
        }
        job_.onMain([&](AppModel& model) {
            if (result.page) {
                model.setBuildStatus(id(), result.path, BuildStatus::done());
                // Saving after each page means that a later stop or failure cannot undo the pages
                // already applied.
                model.save(project_);
            } else {
                model.setBuildStatus(id(), result.path, BuildStatus::failed(result.failure));
                model.appendLog(result.path + " failed: " + result.failure);
            }
        });
    }

    /// The pages after the first, at most `pagesInFlight` at once; results are applied one
    /// at a time as they arrive, and a stop lets the calls in flight end but starts no more.
    void buildTheRest() {
        // Guards `results` alone. `next` and `running` are used only on the job thread, so they
        // need no lock.
        std::mutex mutex;
        std::condition_variable finished;
        std::deque<PageResult> results;
        // Declared last so that its threads are joined before the state they write goes away.
        std::vector<std::jthread> children;
        // Starts at 1 because `run` has already built job 0; with one job or none, both loops
        // below are skipped. With 6 jobs, 1 to 3 start together, the first two results start 4 and
        // 5, and `running` then falls from 3 to 0.
        std::size_t next = 1, running = 0;
        auto start = [&] {
            const PageJob& page = jobs_[next++];
            setStatus(page.path, BuildStatus::running(0));
            ++running;
            // Captures the job itself by reference, as `next` has moved on by the time the thread
            // runs. This relies on `jobs_` not growing or shrinking while threads are alive.
            children.emplace_back([&, &page = page] {
                PageResult result = build(page);
                {
                    std::lock_guard lock(mutex);
                    results.push_back(std::move(result));
                }
                // Notified after the lock is released, so the job thread does not wake only to
                // wait for the mutex.
                finished.notify_one();
            });
        };
        while (next < jobs_.size() && running < pagesInFlight) start();
        while (running > 0) {
            PageResult result;
            {
                std::unique_lock lock(mutex);
                // The condition covers a result that arrived before the wait began, as well as a
                // wake-up without any result.
                finished.wait(lock, [&] { return !results.empty(); });
                result = std::move(results.front());
                results.pop_front();
            }
            --running;
            // Applied outside the lock, so other threads can deliver their results while this one
            // is being saved.
            apply(result);
            // Each result starts at most one new call, which keeps `running` within the limit.
            // After a stop the loop only collects what is still in flight.
            if (!job_.isCancelled() && next < jobs_.size()) start();
        }
    }

    // Also runs when a stop came during the later pages: the pages finished by then are still
    // written and saved, and only the move to the preview is held back.
    void finish() {
        // Comes before `writeSite`, which would otherwise put the removed pages back into the
        // site.
        for (const auto& path : plan_.removed) project_.builtPages.erase(path);
        writeSite(project_, plan_.removed, store_);
        const std::string usage = dollars(project_.totalUsage.cost(ModelPricing::opus55));
        job_.onMain([&](AppModel& model) {
            model.save(project_);
            // The estimate is used up: `rebuildSite` does nothing for this project until a new one
            // is set.
            model.setEstimate(id(), std::nullopt);
            model.appendLog("Rebuild finished. Claude usage so far: " + usage);
        });
        job_.throwIfCancelled();
        job_.onMain([&](AppModel& model) { model.setStage(id(), Stage::preview); });
    }

    JobContext& job_;
    const ClaudeClient& client_;
    Project project_;
    ProjectStore store_;
    bool forceAll_;
    RebuildPlan plan_;
    std::vector<PageJob> jobs_;
    std::size_t done_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Revision

void revise(JobContext& job, const Snapshot& found, const std::string& path,
            const std::string& instruction) {
    // Works on a copy, so an exception from the call or the parsing leaves the model's project as
    // it was.
    Project project = *found.project;
    auto capture = std::find_if(project.captures.begin(), project.captures.end(),
                                [&](const PageCapture& c) { return c.path == path; });
    auto built = project.builtPages.find(path);
    // Returns quietly when there is nothing to revise: no design, no capture at the path or no
    // built page there. The client is made only after this check.
    if (!project.design || capture == project.captures.end() || built == project.builtPages.end())
        return;
    ClaudeClient client = claudeClient(job);
    const std::string asking = "Asking Claude: " + instruction;
    job.setDetail(asking);
    job.setProgress(std::nullopt);
    auto request = Rebuilder::tweakRequest(*capture, built->second, instruction,
                                           found.store.screenshots(*capture, project.id),
                                           *project.design, project.captures, project.assetMap);
    auto result = client.send(request.system, request.messages, request.schema, maxTokens,
                              job.stopToken(), [&](std::int64_t chars) {
                                  job.setDetail(asking + " (" + std::to_string(chars) + " chars)");
                                  job.setProgress(std::nullopt);
                              });
    // Replaces the page in place, in the copy; the iterator is still valid because nothing was
    // added to or erased from the map since the lookup.
    built->second = Rebuilder::parsePage(result.text, path, capture->contentHash());
    project.totalUsage += result.usage;
    // No page goes away in a revision, so the removed list is empty, but the site is assembled
    // from all built pages.
    writeSite(project, {}, found.store);
    job.onMain([&](AppModel& model) {
        model.save(project);
        // Raised only after the files are written, so that the reloaded preview finds the new
        // page.
        model.raisePreviewReload();
    });
}

}  // namespace

ClaudeClient AppModel::makeClaudeClient() const {
    auto key = options_.readCredential(Keychain::Key::anthropicAPIKey);
    // A stored but empty key is treated like a missing one.
    if (!key || key->empty()) throw ClaudeError::missingAPIKey();
    auto baseURL = URL::parse(options_.anthropicBaseURL);
    if (!baseURL) throw AppError("The Anthropic API address \"" + options_.anthropicBaseURL + "\" is not valid.");
    return ClaudeClient(*key, ClaudeClient::defaultModel, "high", *baseURL, *options_.transport, 3,
                        options_.retrySleeper);
}

AppModel::Work AppModel::estimateWork(const UUID& id, bool forceAll) {
    return [id, forceAll](JobContext& job) {
        Snapshot found = snapshot(job, id);
        if (!found.project) return;
        ClaudeClient client = claudeClient(job);
        EstimateInfo info = Estimate(job, client, *found.project, found.store, forceAll).run();
        job.onMain([&](AppModel& model) { model.setEstimate(id, std::move(info)); });
    };
}

AppModel::Work AppModel::rebuildWork(const UUID& id) {
    return [id](JobContext& job) {
        Snapshot found = snapshot(job, id);
        // Checked again although `rebuildSite` has looked already: the job runs later, when the
        // estimate or the project may be gone.
        if (!found.estimate || !found.project) return;
        ClaudeClient client = claudeClient(job);
        Rebuild(job, client, std::move(*found.project), found.store, found.estimate->forceAll).run();
    };
}

void AppModel::rebuildSite(const UUID& id) {
    if (!estimates_.contains(id)) return;
    runJob("Rebuilding with Claude", rebuildWork(id));
}

AppModel::Work AppModel::reviseWork(const UUID& id, std::string path, std::string instruction) {
    // Owns its copies of the path and the instruction, because the work runs after the caller's
    // arguments are gone.
    return [id, path = std::move(path), instruction = std::move(instruction)](JobContext& job) {
        Snapshot found = snapshot(job, id);
        if (found.project) revise(job, found, path, instruction);
    };
}

void AppModel::assembleSite(const Project& project,
                            const std::vector<std::string>& removedPaths) const {
    writeSite(project, removedPaths, store_);
}

// Gives the address the rebuilt site will have, or none when it is not known yet. Only the
// source's host can carry over: the scheme is always https and the path is dropped.
std::optional<URL> AppModel::publicBaseURL(const Project& project) {
    const auto& host = project.sourceURL.host();
    if (!host || host->empty()) return std::nullopt;
    std::string publicHost = *host;
    // A site on its builder's shared domain, or in a folder of one, moves to its Pages address.
    if (SitePlatforms::isOnSharedDomain(*host) || URLNormalizer::basePath(project.sourceURL) != "/") {
        // Without a project name there is no Pages address to give. With the name "shop", the host
        // becomes "shop" followed by the Pages suffix.
        if (project.pagesProjectName.empty()) return std::nullopt;
        publicHost = project.pagesProjectName + Settings::pagesDomainSuffix;
    }
    return URL::parse("https://" + publicHost);
}

}  // namespace mossferry
