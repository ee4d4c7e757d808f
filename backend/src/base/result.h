#pragma once
// A value or the exact error text the page will see. Errors are plain strings: there are no error
// codes anywhere in the command surface.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace qvlt {

struct Error {
    std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    explicit operator bool() const { return m_state.index() == 0; }
    bool ok() const { return m_state.index() == 0; }

    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }
    T&& operator*() && { return std::move(value()); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }

    // clang-format off
    T& value() & { assert(ok()); return std::get<0>(m_state); }
    T const& value() const& { assert(ok()); return std::get<0>(m_state); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_state)); }

    // The error, ready to be returned from a function of another Result type.
    Error const& error() const& { assert(!ok()); return std::get<1>(m_state); }
    Error&& error() && { assert(!ok()); return std::get<1>(std::move(m_state)); }
    // clang-format on
    std::string const& error_text() const { return error().text; }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    explicit operator bool() const { return !m_failed; }
    bool ok() const { return !m_failed; }
    // clang-format off
    Error const& error() const& { assert(m_failed); return m_error; }
    Error&& error() && { assert(m_failed); return std::move(m_error); }
    // clang-format on
    std::string const& error_text() const { return m_error.text; }

private:
    Error m_error;
    bool m_failed = false;
};

} // namespace qvlt
