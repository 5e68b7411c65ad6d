/*
 * Looks up a stage's raw name and label in one constant table, and finds the stage for a raw name
 * by searching it.
 */
#include "app/model/Stage.h"

namespace mossferry::Stages {

namespace {
struct Row {
    Stage stage;
    std::string_view raw;
    std::string_view label;
};
// Kept in the enum's order, since `row` indexes by value: Stage::rebuild is 2 and must be the
// third entry.
constexpr std::array<Row, 5> rows = {{
    {Stage::crawl, "crawl", "1 \u00B7 Crawl"},
    {Stage::estimate, "estimate", "2 \u00B7 Estimate"},
    {Stage::rebuild, "rebuild", "3 \u00B7 Rebuild"},
    {Stage::preview, "preview", "4 \u00B7 Preview"},
    {Stage::deploy, "deploy", "5 \u00B7 Deploy"},
}};
const Row& row(Stage stage) { return rows[static_cast<std::size_t>(stage)]; }
}  // namespace

std::optional<Stage> fromRaw(std::string_view raw) {
    for (const auto& r : rows)
        if (r.raw == raw) return r.stage;
    return std::nullopt;
}

std::string_view raw(Stage stage) { return row(stage).raw; }
std::string_view label(Stage stage) { return row(stage).label; }

}  // namespace mossferry::Stages
