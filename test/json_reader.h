// SPDX-License-Identifier: GPL-2.0-or-later
// A small JSON reader for the tests that read the run report back: objects, arrays, strings
// (with \uXXXX below 0x100 as one byte), numbers, true, false, null. A document that is not
// JSON gives ok() false and where it stopped.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// Parses a whole JSON text into a tree of values that tests then query by key or index. The reader
// does all its work in its constructor: a single position moves forward through the text while a
// recursive descent fills the root value, and the accessors afterwards only report the outcome.
// Lookups never fail; anything absent reads as a null value, so chained lookups need no checks,
// but a test that must tell absent from null has to ask for the key's presence.
struct JsonValue {
    enum Type { Null, Boolean, Number, String, Array, Object } type = Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> array;
    std::vector<std::pair<std::string, JsonValue>> object;

    bool has(const std::string& key) const {
        for (const auto& [name, value] : object) {
            if (name == key) return true;
        }
        return false;
    }
    // A missing key or a non-object gives a shared null.
    const JsonValue& operator[](const std::string& key) const {
        static const JsonValue none;
        // Members stay in document order and repeated keys are all kept, so the first one wins
        // here, while keys() lists each occurrence.
        for (const auto& [name, value] : object) {
            if (name == key) return value;
        }
        return none;
    }
    const JsonValue& operator[](size_t index) const {
        static const JsonValue none;
        return index < array.size() ? array[index] : none;
    }
    // Drops the fraction, so 2.9 gives 2; a value that is not a number gives 0, the default of the
    // field.
    long long integer() const { return (long long)number; }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& entry : object) out.push_back(entry.first);
        return out;
    }
};

class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {
        blanks();
        ok_ = value(root_);
        blanks();
        // Anything left after the first value is an error: "1 2" parses 1, then stops at position
        // 2 of 3.
        if (at_ != text_.size()) ok_ = false;
    }
    bool ok() const { return ok_; }
    size_t stoppedAt() const { return at_; }
    const JsonValue& root() const { return root_; }

private:
    void blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r'))
            ++at_;
    }
    bool literal(const char* word) {
        const std::string w = word;
        // compare() clips at the end of the text, so a cut-off "tru" is a mismatch, not an
        // overrun. A mismatch leaves at_ alone, so value() can try the next word from the same
        // place.
        if (text_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    bool string(std::string& out) {
        if (at_ >= text_.size() || text_[at_] != '"') return false;
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            // Unsigned, so that bytes from 0x80 up are not negative and do not fall under the
            // control character test below.
            const unsigned char c = (unsigned char)text_[at_++];
            if (c < 0x20) return false;
            if (c != '\\') {
                out += char(c);
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (at_ + 4 > text_.size()) return false;
                const std::string hex = text_.substr(at_, 4);
                char* end = nullptr;
                const long code = std::strtol(hex.c_str(), &end, 16);
                if (*end != '\0' || code > 0xFF) return false;  // enough for the report
                out += char(code);
                at_ += 4;
                break;
            }
            default: return false;
            }
        }
        if (at_ >= text_.size()) return false;
        ++at_;
        return true;
    }
    // Expects at_ on the value's first character, so callers skip blanks first, and v freshly
    // constructed, since the false and null branches rely on its defaults.
    bool value(JsonValue& v) {
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '{') {
            v.type = JsonValue::Object;
            ++at_;
            blanks();
            if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
            for (;;) {
                blanks();
                std::string key;
                // After a comma a key is required, so {"a":1,} fails here on the closing brace.
                if (!string(key)) return false;
                blanks();
                if (at_ >= text_.size() || text_[at_++] != ':') return false;
                blanks();
                JsonValue member;
                if (!value(member)) return false;
                // Added only once complete: a failure leaves the earlier members in place and
                // drops the unfinished one.
                v.object.emplace_back(key, std::move(member));
                blanks();
                if (at_ >= text_.size()) return false;
                if (text_[at_] == ',') { ++at_; continue; }
                if (text_[at_] == '}') return ++at_, true;
                return false;
            }
        }
        if (c == '[') {
            v.type = JsonValue::Array;
            ++at_;
            blanks();
            if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
            for (;;) {
                blanks();
                JsonValue item;
                if (!value(item)) return false;
                v.array.push_back(std::move(item));
                blanks();
                if (at_ >= text_.size()) return false;
                if (text_[at_] == ',') { ++at_; continue; }
                if (text_[at_] == ']') return ++at_, true;
                return false;
            }
        }
        if (c == '"') {
            v.type = JsonValue::String;
            return string(v.string);
        }
        if (literal("true")) { v.type = JsonValue::Boolean; v.boolean = true; return true; }
        if (literal("false")) { v.type = JsonValue::Boolean; return true; }
        if (literal("null")) return true;
        const char* begin = text_.c_str() + at_;
        char* end = nullptr;
        v.number = std::strtod(begin, &end);
        // Also the catch-all for characters that start no value, such as the bracket after the
        // comma in [1,].
        if (end == begin) return false;
        v.type = JsonValue::Number;
        at_ += size_t(end - begin);
        return true;
    }

    // A reference, not a copy, read only during construction; a temporary string can therefore be
    // passed, but later methods must not use it.
    const std::string& text_;
    size_t at_ = 0;
    bool ok_ = false;
    JsonValue root_;
};

}  // namespace testing_support
