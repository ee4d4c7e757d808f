#pragma once
// How a record's text is spelled: the pieces that the writer puts out (record_writer.cpp's
// RecordWriter), that the check of a text already so written compares (WrittenForm, beside the
// writer) and that the rewriter writes over a body as it reads it (record_reader.cpp). All three
// take them from here, so a change of spelling is one change.

#include "control_plane/record_fields.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvlt::control_plane::spelling {

// `{"key":` for the first declared field and `,"key":` for the others: what goes before each value.
struct KeyText {
    char text[32];
    std::size_t size;
    constexpr std::string_view view() const { return {text, size}; }
};

template <class T>
constexpr auto key_texts = [] {
    std::array<KeyText, fields::field_count<T>> texts{};
    for (std::size_t index = 0; index < texts.size(); ++index) {
        std::string_view const key = fields::keys<T>[index];
        KeyText& each = texts[index];
        each.text[0] = index == 0 ? '{' : ',';
        each.text[1] = '"';
        for (std::size_t i = 0; i < key.size(); ++i)
            each.text[2 + i] = key[i];
        each.text[key.size() + 2] = '"';
        each.text[key.size() + 3] = ':';
        each.size = key.size() + 4;
    }
    return texts;
}();

// A record's end. Every record declares a field, so its text always begins with a key's text.
constexpr std::string_view record_end = "}";

// A list: "[", its elements with "," between them, "]". A map: "{", its members with "," between
// them, each a key written as a text, ":" and the value, "}".
constexpr std::string_view list_begin = "[";
constexpr std::string_view list_end = "]";
constexpr std::string_view map_begin = "{";
constexpr std::string_view map_end = "}";
constexpr std::string_view separator = ",";
constexpr std::string_view map_colon = ":";

constexpr std::string_view null = "null";
constexpr std::string_view boolean(bool value) { return value ? "true" : "false"; }

// The most bytes an i32 takes, "-2147483648".
constexpr std::size_t i32_room = 11;
// Writes `value` at `at` (room for i32_room bytes) and gives its size.
inline std::size_t i32(char* at, std::int32_t value)
{
    return static_cast<std::size_t>(std::to_chars(at, at + i32_room, value).ptr - at);
}

} // namespace qvlt::control_plane::spelling
