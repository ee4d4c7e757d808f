#pragma once
// Letting go of a JSON value when memory may have run out. nlohmann's destructor gathers the
// children of an array or object in a vector before it frees them (so that deep values cost no
// stack), and that vector is an allocation: under a full heap it throws out of a destructor, which
// ends the process. The values a call holds (its arguments, its result) go through here instead.

#include "base/json.h"

namespace qvlt {

// Frees `value` and leaves null, children first, so that no step allocates. Containers nested more
// than 64 deep are left to the ordinary destructor, which may allocate.
void release_json(Json& value) noexcept;

// The owner of a value's release for the rest of a scope: whichever way the scope is left, the
// value goes through release_json. The value must outlive the guard.
class ReleasedAtEnd {
public:
    explicit ReleasedAtEnd(Json& value) noexcept : m_value(value) {}
    ReleasedAtEnd(ReleasedAtEnd const&) = delete;
    ReleasedAtEnd& operator=(ReleasedAtEnd const&) = delete;
    ~ReleasedAtEnd() { release_json(m_value); }

private:
    Json& m_value;
};

} // namespace qvlt
