// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/screen_picture.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "devices/cp437.h"
// Made at build time from the console font package's VGA font (cmake/vga_font_header.cmake).
#include "vga_font_8x16.h"

namespace sim {
namespace {

// Turns a text screen, 80 x 25 pairs of character and attribute byte, into palette-indexed pixels,
// a PNG or an HTML page, all with the same 16 colours in attribute order. The PNG is made from the
// pixels; the HTML is built straight from the cells. ScreenFrameWriter saves each screen it is
// shown as a numbered PNG and lists it with its time in index.txt. Its open must succeed first,
// since without an index screens are ignored. The first error stops further frames and is kept for
// close to report.
constexpr Rgb kPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

uint8_t foreground(uint8_t attribute) { return attribute & 0x0F; }
// Three bits only, so backgrounds are colours 0..7 and bit 7 is dropped: attribute 0x9E gives
// foreground 14 on background 1.
uint8_t background(uint8_t attribute) { return (attribute >> 4) & 0x07; }

// The four characters escaped here are ASCII, with the same byte in CP437 and UTF-8, which is why
// screenHtml can use this for its UTF-8 title too.
void appendEscaped(std::string& html, uint8_t character) {
    switch (character) {
    case '&': html += "&amp;"; return;
    case '<': html += "&lt;"; return;
    case '>': html += "&gt;"; return;
    case '"': html += "&quot;"; return;
    default: html += devices::cp437ToUtf8(character); return;
    }
}

std::string hexColour(const Rgb& c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", unsigned(c.r), unsigned(c.g), unsigned(c.b));
    return text;
}

}  // namespace

const Rgb* textPalette() { return kPalette; }

const uint8_t* vgaGlyph(uint8_t character) { return kVgaFont8x16[character]; }

// Reads 80 * 25 * 2 = 4000 bytes from cells, so the caller must supply a full page. Each result
// byte is one pixel, holding a palette index and not a colour.
std::vector<uint8_t> screenPixels(const uint8_t* cells) {
    std::vector<uint8_t> pixels(size_t(kPictureWidth) * kPictureHeight);
    for (int row = 0; row < platform::kScreenRows; ++row) {
        for (int col = 0; col < platform::kScreenColumns; ++col) {
            const uint8_t* cell = cells + (row * platform::kScreenColumns + col) * 2;
            const uint8_t fg = foreground(cell[1]);
            const uint8_t bg = background(cell[1]);
            const uint8_t* glyph = vgaGlyph(cell[0]);
            for (int y = 0; y < kGlyphHeight; ++y) {
                uint8_t* out = pixels.data() + size_t(row * kGlyphHeight + y) * kPictureWidth + col * kGlyphWidth;
                // The top bit is the leftmost pixel: a glyph byte of 0xC0 paints x 0 and 1 in the
                // foreground, the rest in the background.
                for (int x = 0; x < kGlyphWidth; ++x) out[x] = (glyph[y] & (0x80 >> x)) ? fg : bg;
            }
        }
    }
    return pixels;
}

// The file stays open and remains the caller's to close, on failure too.
bool writeScreenPng(const uint8_t* cells, FILE* file, std::string* error) {
    const std::vector<uint8_t> pixels = screenPixels(cells);
    png_image image;
    // libpng's simplified interface needs the structure zeroed and its version set before the
    // write call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kPictureWidth;
    image.height = kPictureHeight;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 16;
    // The colour map is passed as raw bytes, so Rgb must stay three bytes in the order r, g, b.
    // The row stride is the picture width because a pixel takes one byte.
    const bool ok = png_image_write_to_stdio(&image, file, 0, pixels.data(), kPictureWidth, kPalette) != 0;
    if (!ok && error) *error = image.message[0] ? image.message : "the PNG could not be written";
    png_image_free(&image);
    return ok;
}

bool writeScreenPng(const uint8_t* cells, const std::string& path, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = writeScreenPng(cells, file, error);
    // Buffered data may reach the disk only here, so a full disk can first show at the close.
    // fclose stands first in the condition so that it runs even after a failed write, whose own
    // error is then kept.
    if (std::fclose(file) != 0 && ok) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

std::string screenHtml(const uint8_t* cells, const std::string& title) {
    std::string html =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
    for (const char c : title) {
        if (c == '&' || c == '<' || c == '>' || c == '"') appendEscaped(html, uint8_t(c));
        else html += c;  // UTF-8 as it is
    }
    html += "</title>\n<style>\n"
            "pre.screen { display: inline-block; margin: 0; padding: 0; font-family: monospace;"
            " font-size: 16px; line-height: 16px; background-color: #000000; }\n";
    for (int c = 0; c < 16; ++c) html += ".f" + std::to_string(c) + " { color: " + hexColour(kPalette[c]) + "; }\n";
    for (int c = 0; c < 8; ++c)
        html += ".b" + std::to_string(c) + " { background-color: " + hexColour(kPalette[c]) + "; }\n";
    html += "</style>\n</head>\n<body>\n<pre class=\"screen\">";
    for (int row = 0; row < platform::kScreenRows; ++row) {
        // No attribute equals -1, so the first cell of every row opens a span, and the one closed
        // at the row's end is sure to exist.
        int open = -1;  // the attribute of the span being written
        for (int col = 0; col < platform::kScreenColumns; ++col) {
            const uint8_t* cell = cells + (row * platform::kScreenColumns + col) * 2;
            // Without bit 7, neighbours such as 0x07 and 0x87 share one span, as they would look
            // the same anyway.
            const uint8_t attribute = cell[1] & 0x7F;
            if (attribute != open) {
                if (open >= 0) html += "</span>";
                html += "<span class=\"f" + std::to_string(foreground(attribute)) + " b" +
                        std::to_string(background(attribute)) + "\">";
                open = attribute;
            }
            appendEscaped(html, cell[0]);
        }
        html += "</span>\n";
    }
    html += "</pre>\n</body>\n</html>\n";
    return html;
}

// ---------------------------------------------------------------------------------------------

ScreenFrameWriter::~ScreenFrameWriter() { close(nullptr); }

// Four digits are a minimum: frame 7 is screen-0007.png, while from 10000 on the names grow and no
// longer sort by number.
std::string ScreenFrameWriter::frameName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "screen-%04d.png", number);
    return name;
}

bool ScreenFrameWriter::open(const std::string& folder, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // Ends an earlier recording first; its error is dropped, and numbering restarts, so the same
    // folder has its old frames overwritten.
    close(nullptr);
    folder_ = folder;
    frames_ = 0;
    error_.clear();
    // Makes the last folder of the path only, so its parent must exist. EEXIST also comes for a
    // plain file, which the stat check below turns away.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        return fail("cannot make the folder " + folder + ": " + std::strerror(errno));
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail("--screens " + folder + " is no folder");
    const std::string index = folder + "/index.txt";
    index_ = std::fopen(index.c_str(), "w");
    if (index_ == nullptr) return fail("cannot write " + index + ": " + std::strerror(errno));
    return true;
}

void ScreenFrameWriter::screenShown(uint64_t timeNs, const uint8_t* cells) {
    if (index_ == nullptr || !error_.empty()) return;
    const std::string name = frameName(++frames_);
    std::string why;
    if (!writeScreenPng(cells, folder_ + "/" + name, &why)) {
        // The number is used up, but the frame gets no line in the index.
        error_ = why;
        return;
    }
    // Each frame is listed as soon as it is there: a run that is killed keeps its index.
    if (std::fprintf(index_, "%s %s\n", traceTime(timeNs).c_str(), name.c_str()) < 0 || std::fflush(index_) != 0)
        error_ = "cannot write " + folder_ + "/index.txt: " + std::strerror(errno);
}

// May be called again: the stream is closed once, and the first error is reported until the next
// open clears it. The destructor passes nullptr, so a caller who wants the error must close before
// that.
bool ScreenFrameWriter::close(std::string* error) {
    if (index_ != nullptr) {
        if (std::fclose(index_) != 0 && error_.empty()) error_ = "cannot write " + folder_ + "/index.txt";
        index_ = nullptr;
    }
    if (!error_.empty() && error) *error = error_;
    return error_.empty();
}

}  // namespace sim
