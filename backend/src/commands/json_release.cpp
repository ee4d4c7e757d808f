#include "commands/json_release.h"

namespace qvlt {

namespace {

constexpr int deepest = 64;

bool holds_children(Json const& value) { return value.is_structured() && !value.empty(); }

// Empties every container inside `value`, last child first; a child is destroyed only once it is a
// leaf or an empty container, whose destruction takes no memory. False when the value is deeper
// than `depth`: it is then left as it is, partly emptied.
bool empty_children(Json& value, int depth) noexcept
{
    if (value.is_array()) {
        auto& items = value.get_ref<Json::array_t&>();
        while (!items.empty()) {
            if (holds_children(items.back()) && (depth == 0 || !empty_children(items.back(), depth - 1)))
                return false;
            items.pop_back();
        }
    } else if (value.is_object()) {
        auto& members = value.get_ref<Json::object_t&>();
        while (!members.empty()) {
            if (holds_children(members.back().second) && (depth == 0 || !empty_children(members.back().second, depth - 1)))
                return false;
            members.pop_back();
        }
    }
    return true;
}

} // namespace

void release_json(Json& value) noexcept
{
    if (empty_children(value, deepest))
        value = nullptr;
}

} // namespace qvlt
