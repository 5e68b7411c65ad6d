/*
 * Converts a lock holder to the one-line JSON text kept in a lock file and back, answering with
 * nothing when the text does not parse.
 */
#include "core/project/ProjectLockHolder.h"

#include <limits>

#include "core/common/Error.h"
#include "core/common/JSONValue.h"

namespace mossferry {

std::string ProjectLockHolder::encoded() const {
    return JSONValue::object({{"activity", ProjectActivities::raw(activity)}, {"pid", pid}})
               .encoded() +
           "\n";
}

std::optional<ProjectLockHolder> ProjectLockHolder::decode(std::string_view bytes) {
    JSONValue record;
    try {
        record = JSONValue::parse(bytes);
    } catch (const JSONError&) {
        return std::nullopt;
    }
    const std::string* activityName = record["activity"].string();
    const JSONValue* pid = record.find("pid");
    // Testing the kind first makes the dereference below valid; a quoted pid such as "7" ends
    // here.
    if (!activityName || !pid || pid->kind() != JSONValue::Kind::integer) return std::nullopt;
    const auto activity = ProjectActivities::fromRaw(*activityName);
    const std::int64_t number = *pid->integer();
    // Checked before the cast narrows it: 4294967297 would otherwise become pid 1.
    if (!activity || number <= 0 || number > std::numeric_limits<int>::max()) return std::nullopt;
    return ProjectLockHolder{*activity, static_cast<int>(number)};
}

}  // namespace mossferry
