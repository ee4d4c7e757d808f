#pragma once
// The temporary file of a write that ends by moving the new file over its target (a profile, the
// data-protection key): ".qvlt-tmp-", the writing process's id, "-" and six letters or digits, in
// the target's folder. The name's length does not depend on the target's, so a target whose name is
// near the system's limit of a name still gets one; and it tells which process writes, so that a
// write can first remove the ones that nobody writes any more. Pure; built on every system so that
// it is tested everywhere.

#include <optional>
#include <string>
#include <string_view>

namespace qvlt::platform {

inline constexpr std::string_view temporary_name_prefix = ".qvlt-tmp-";

// The name for the process `pid`, with `tail` (six letters or digits, or mkstemp's "XXXXXX").
std::string temporary_name(unsigned long long pid, std::string_view tail);

// The process id in a name of that form; absent for every other name.
std::optional<unsigned long long> temporary_name_process(std::string_view name);

} // namespace qvlt::platform
