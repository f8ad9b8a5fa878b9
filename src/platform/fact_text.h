// SPDX-License-Identifier: GPL-2.0-or-later
// Texts made at compile time from declared facts ("5, 10, 11 or 12" from the list of lines), so
// that a help text, a catalogue entry or a refusal says what the fact says without a second copy
// of it. Constants only: every FactText is a constexpr value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace platform {

// A text of at most Capacity characters and its terminator. What would pass the capacity is
// left off and clipped is set: a use site checks it with a static_assert.
template <size_t Capacity>
struct FactText {
    char chars[Capacity + 1]{};
    size_t size = 0;
    bool clipped = false;

    constexpr const char* c_str() const { return chars; }
    constexpr std::string_view view() const { return {chars, size}; }

    constexpr FactText& add(char c) {
        if (size < Capacity) chars[size++] = c;
        else clipped = true;
        return *this;
    }
    constexpr FactText& add(std::string_view text) {
        for (const char c : text) add(c);
        return *this;
    }
    // Upper-case digits in base (10 or 16), no prefix.
    constexpr FactText& addNumber(uint32_t value, uint32_t base) {
        char digits[12]{};
        int count = 0;
        do {
            const uint32_t digit = value % base;
            digits[count++] = char(digit < 10 ? '0' + digit : 'A' + digit - 10);
            value /= base;
        } while (value != 0 && count < 12);
        while (count > 0) add(digits[--count]);
        return *this;
    }
};

// The parts one after the other: help texts and messages with a fact in them. Parts: an array
// or list of std::string_view.
template <size_t Capacity, typename Parts>
constexpr FactText<Capacity> joinTexts(const Parts& parts) {
    FactText<Capacity> text;
    for (const std::string_view part : parts) text.add(part);
    return text;
}
template <size_t Capacity>
constexpr FactText<Capacity> joinTexts(std::initializer_list<std::string_view> parts) {
    return joinTexts<Capacity, std::initializer_list<std::string_view>>(parts);
}

// The total length of the parts: the capacity their join needs.
template <typename Parts>
constexpr size_t textsSize(const Parts& parts) {
    size_t size = 0;
    for (const std::string_view part : parts) size += part.size();
    return size;
}

}  // namespace platform
