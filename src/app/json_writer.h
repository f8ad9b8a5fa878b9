// SPDX-License-Identifier: GPL-2.0-or-later
// A small JSON writer: objects and arrays, two blanks an indentation level, keys in the order
// written. The run report and the status file write through it.
#pragma once

#include <string>

#include "app/run_report.h"

namespace app {

class JsonWriter {
public:
    std::string text;

    void open(char bracket) {
        text += bracket;
        ++depth_;
        first_ = true;
    }
    void close(char bracket) {
        --depth_;
        if (!first_) newline();
        text += bracket;
        first_ = false;
    }
    void key(const char* name) {
        item();
        text += jsonString(name);
        text += ": ";
    }
    void item() {
        if (!first_) text += ',';
        newline();
        first_ = false;
    }
    void value(const std::string& s) { text += jsonString(s); }
    void number(long long n) { text += std::to_string(n); }
    void boolean(bool b) { text += b ? "true" : "false"; }
    void null() { text += "null"; }

    void field(const char* name, const std::string& s) { key(name); value(s); }
    void field(const char* name, long long n) { key(name); number(n); }
    void flag(const char* name, bool b) { key(name); boolean(b); }
    // A string, or null when there is none.
    void fieldOrNull(const char* name, const std::string& s, bool present) {
        key(name);
        if (present) value(s);
        else null();
    }

private:
    void newline() {
        text += '\n';
        text.append(size_t(depth_) * 2, ' ');
    }
    int depth_ = 0;
    bool first_ = true;
};

}  // namespace app
