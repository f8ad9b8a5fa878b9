// SPDX-License-Identifier: GPL-2.0-or-later
// The text page as pictures: a PNG drawn with the VGA's own 8 x 16 glyphs (code page 437) in its
// sixteen text colours, 640 x 400 (a cell of 8 x 16 pixels a character), and an HTML page with
// the same colours as CSS and the characters as UTF-8. The attribute's blink bit is not drawn:
// the background takes bits 4-6, as the program's screens use them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/sim_machine.h"

namespace sim {

inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 16;
inline constexpr int kPictureWidth = platform::kScreenColumns * kGlyphWidth;   // 640
inline constexpr int kPictureHeight = platform::kScreenRows * kGlyphHeight;    // 400

struct Rgb {
    uint8_t r, g, b;
};
// The VGA's sixteen text colours (its default palette), by the attribute's colour number.
const Rgb* textPalette();

// The glyph of a character byte: 16 rows, the leftmost pixel in bit 7.
const uint8_t* vgaGlyph(uint8_t character);

// The picture of a text page (80 x 25 cells of character and attribute): one colour number a
// pixel, rows from the top, kPictureWidth x kPictureHeight.
std::vector<uint8_t> screenPixels(const uint8_t* cells);

// As an indexed PNG of the sixteen colours. False and why when the file cannot be written.
bool writeScreenPng(const uint8_t* cells, FILE* file, std::string* error);
bool writeScreenPng(const uint8_t* cells, const std::string& path, std::string* error);

// As a page of HTML: the rows in a <pre>, runs of one attribute in a <span> of its colours,
// the characters as UTF-8 with &, <, > and " escaped.
std::string screenHtml(const uint8_t* cells, const std::string& title);

// Writes every screen it is shown into a folder, numbered from 1 (screen-0001.png, ...), and
// lists each with its virtual time in the folder's index.txt ("12.345 screen-0001.png").
class ScreenFrameWriter final : public ScreenWatcher {
public:
    ScreenFrameWriter() = default;
    ~ScreenFrameWriter() override;
    ScreenFrameWriter(const ScreenFrameWriter&) = delete;
    ScreenFrameWriter& operator=(const ScreenFrameWriter&) = delete;

    // Makes the folder when it is missing (not its parents) and starts its index. False and why.
    bool open(const std::string& folder, std::string* error);
    void screenShown(uint64_t timeNs, const uint8_t* cells) override;
    // False when a frame or the index could not be written (why in error; no frame after it).
    bool close(std::string* error);
    int frames() const { return frames_; }

    static std::string frameName(int number);  // "screen-0001.png"

private:
    std::string folder_;
    FILE* index_ = nullptr;
    int frames_ = 0;
    std::string error_;
};

}  // namespace sim
