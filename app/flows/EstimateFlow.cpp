// The estimate: what a rebuild will cost, measured with the free token-counting endpoint.
// Runs on the job thread and reaches the model only through the job context.

#include "app/flows/EstimateFlow.h"

#include <algorithm>

#include "app/flows/ClaudeFlows.h"
#include "app/flows/PaidAnswers.h"
#include "app/model/JobContext.h"
#include "core/claude/Content.h"
#include "core/claude/ModelPricing.h"
#include "core/common/Text.h"
#include "core/rebuild/CostEstimator.h"
#include "core/rebuild/RebuildPlanner.h"
#include "core/rebuild/Rebuilder.h"

namespace mossferry {

namespace {

constexpr std::int64_t designOutputTokens = 12000;
// Stands in for the design block of a project that has no design yet.
constexpr std::int64_t futureDesignTokens = 5000;
// The request text around a page's reduced HTML, for a page whose count failed.
constexpr std::int64_t heuristicExtraChars = 8000;

std::int64_t characters(std::string_view text) {
    std::int64_t count = 0;
    Text::forEachCodePoint(text, [&](Text::CodePoint) { ++count; });
    return count;
}

class Estimate {
public:
    Estimate(JobContext& job, const ClaudeClient& client, const Project& project,
             const ProjectStore& store, bool forceAll)
        : job_(job), client_(client), project_(project), store_(store), forceAll_(forceAll) {}

    EstimateInfo run() {
        auto plan = RebuildPlanner::plan(project_.captures, project_.builtPages,
                                         project_.design.has_value(), forceAll_);
        std::vector<PlannedCall> design, pages;
        if (plan.needsDesign) countDesign(design);
        countPrefix();
        countPages(plan.toBuild, pages);
        std::vector<PlannedCall> calls = design;
        calls.insert(calls.end(), pages.begin(), pages.end());
        const ModelPricing& prices = ModelPricing::opus55;
        return {plan, CostEstimator::estimate(calls, prices), forceAll_,
                CostEstimator::economyEstimate(design, pages, prices),
                CostEstimator::streamedMinutes(calls)};
    }

private:
    std::int64_t count(const ClaudeRequest& request) {
        return client_.countTokens(request.system, request.messages, job_.stopToken());
    }

    void countDesign(std::vector<PlannedCall>& calls) {
        const PageCapture* home = ClaudeFlows::homePage(project_);
        if (!home) return;
        job_.setStep("Counting tokens for the design step\u2026", std::nullopt);
        calls.push_back({count(ClaudeFlows::designRequest(project_, store_, *home)), 0, designOutputTokens});
    }

    /// The system prefix every page call shares, with the design it will carry.
    void countPrefix() {
        design_ = project_.design.value_or(DesignSystem{});
        extra_ = project_.design ? 0 : futureDesignTokens;
        JSONValue::Array messages{Content::user({Content::text(".")})};
        prefix_ = client_.countTokens(Rebuilder::pageSystem(design_), messages, job_.stopToken()) +
                  extra_;
    }

    void countPages(const std::vector<std::string>& paths, std::vector<PlannedCall>& calls) {
        auto byPath = ClaudeFlows::capturesByPath(project_);
        const auto total = paths.size();
        for (std::size_t i = 0; i < total; ++i) {
            job_.throwIfCancelled();
            auto found = byPath.find(paths[i]);
            if (found == byPath.end()) continue;
            job_.setStep("Counting tokens (" + std::to_string(i + 1) + "/" + std::to_string(total) + ")\u2026",
                         static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(total, 1)));
            calls.push_back(pageCall(*found->second));
        }
    }

    PlannedCall pageCall(const PageCapture& page) {
        const std::int64_t htmlChars = characters(page.reducedHTML);
        std::int64_t input = 0;
        try {
            input = count(ClaudeFlows::pageRequest(project_, store_, page, design_));
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // An uncountable page still gets a figure, from its size.
            input = CostEstimator::heuristicInputTokens(
                htmlChars + heuristicExtraChars, static_cast<std::int64_t>(page.screenshotFiles.size()));
        }
        return {input + extra_, prefix_, CostEstimator::expectedOutputTokens(htmlChars)};
    }

    JobContext& job_;
    const ClaudeClient& client_;
    const Project& project_;
    const ProjectStore& store_;
    bool forceAll_;
    DesignSystem design_;
    std::int64_t extra_ = 0;
    std::int64_t prefix_ = 0;
};

}  // namespace

Job EstimateFlow::job() const {
    return {title, [flow = *this](JobContext& job) { flow.run(job); }, id_, ProjectActivity::estimate};
}

void EstimateFlow::run(JobContext& job) const {
    auto found = ClaudeFlows::snapshot(job, id_);
    if (!found.project) return;
    // What an earlier run paid for but could not save is saved first, and so not planned again.
    PaidAnswers(job, found.store, id_).takeInEarlier(*found.project);
    ClaudeClient client = ClaudeFlows::makeClient(job.options());
    EstimateInfo info = Estimate(job, client, *found.project, found.store, forceAll_).run();
    job.post([id = id_, info = std::move(info)](FlowSink& model) { model.setEstimate(id, info); });
}

}  // namespace mossferry
