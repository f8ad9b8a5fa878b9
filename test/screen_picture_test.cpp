// SPDX-License-Identifier: GPL-2.0-or-later
// Screens as pictures: the PNG (read back with libpng: its size, the VGA glyphs in their cells,
// the sixteen colours), the HTML page (colours as classes, characters escaped), the numbered
// frames of --screens, and --trace-attrs.
#include <png.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "sim/screen_picture.h"
#include "sim_fixture.h"

namespace {

using testing_support::TempFolder;

constexpr int kCells = platform::kScreenRows * platform::kScreenColumns;

struct Page {
    uint8_t cells[kCells * 2];
    explicit Page(uint8_t attribute = 0x13) {
        for (int i = 0; i < kCells; ++i) {
            cells[i * 2] = ' ';
            cells[i * 2 + 1] = attribute;
        }
    }
    void put(int row, int column, uint8_t character, uint8_t attribute) {
        cells[(row * platform::kScreenColumns + column) * 2] = character;
        cells[(row * platform::kScreenColumns + column) * 2 + 1] = attribute;
    }
    void write(int row, int column, const std::string& text, uint8_t attribute) {
        for (size_t i = 0; i < text.size(); ++i) put(row, column + int(i), uint8_t(text[i]), attribute);
    }
};

using testing_support::readAll;

// A PNG read back as RGB.
struct Picture {
    bool read = false;
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgb;
    sim::Rgb at(int x, int y) const {
        const uint8_t* p = rgb.data() + (size_t(y) * width + x) * 3;
        return {p[0], p[1], p[2]};
    }
};

Picture readPng(const std::string& path) {
    Picture picture;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
    image.format = PNG_FORMAT_RGB;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    picture.read = png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return picture;
}

bool same(const sim::Rgb& a, const sim::Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
std::string show(const sim::Rgb& c) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    return text;
}

// The cell's 8 x 16 pixels against a glyph's rows in two colours; "" when they match.
std::string cellMismatch(const Picture& p, int row, int column, const uint8_t* rows, sim::Rgb fg, sim::Rgb bg) {
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            const sim::Rgb want = (rows[y] & (0x80 >> x)) ? fg : bg;
            const sim::Rgb got = p.at(column * 8 + x, row * 16 + y);
            if (!same(want, got))
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " + show(got) + ", not " + show(want);
        }
    return "";
}

// The VGA's own glyphs, as its character generator draws them.
constexpr uint8_t kGlyphA[16] = {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kGlyphDoubleHorizontal[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kGlyphFullBlock[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(ScreenPng, IsTheTextPageInVgaGlyphsAndColours) {
    TempFolder temp;
    Page page;
    page.put(2, 5, 'A', 0x1E);     // yellow on blue
    page.put(0, 0, 0xCD, 0x4F);    // double line, bright white on red
    page.put(24, 79, 0xDB, 0x0C);  // full block in light red, the page's last cell
    page.put(10, 40, 'A', 0xF0);   // the blink bit is not drawn: black on light grey
    const std::string path = temp.file("page.png");
    std::string error;
    ASSERT_TRUE(sim::writeScreenPng(page.cells, path, &error)) << error;

    const std::string bytes = readAll(path);
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    const Picture p = readPng(path);
    ASSERT_TRUE(p.read);
    EXPECT_EQ(p.width, 640u);
    EXPECT_EQ(p.height, 400u);

    const sim::Rgb* palette = sim::textPalette();
    const sim::Rgb blue{0x00, 0x00, 0xAA}, cyan{0x00, 0xAA, 0xAA}, yellow{0xFF, 0xFF, 0x55}, red{0xAA, 0x00, 0x00},
        white{0xFF, 0xFF, 0xFF}, lightRed{0xFF, 0x55, 0x55}, grey{0xAA, 0xAA, 0xAA}, black{0, 0, 0};
    EXPECT_TRUE(same(palette[1], blue) && same(palette[3], cyan) && same(palette[14], yellow) && same(palette[6], {0xAA, 0x55, 0x00}));
    EXPECT_EQ(cellMismatch(p, 2, 5, kGlyphA, yellow, blue), "");
    EXPECT_EQ(cellMismatch(p, 0, 0, kGlyphDoubleHorizontal, white, red), "");
    EXPECT_EQ(cellMismatch(p, 24, 79, kGlyphFullBlock, lightRed, black), "");
    EXPECT_EQ(cellMismatch(p, 10, 40, kGlyphA, black, grey), "");
    const uint8_t blank[16] = {};
    EXPECT_EQ(cellMismatch(p, 12, 0, blank, cyan, blue), "");  // a blank in the work area's blue
}

TEST(ScreenPng, AFileThatCannotBeMadeIsAnError) {
    TempFolder temp;
    Page page;
    std::string error;
    EXPECT_FALSE(sim::writeScreenPng(page.cells, temp.file("no/such/page.png"), &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

TEST(ScreenHtml, ColoursAsClassesAndCharactersEscaped) {
    Page page;
    page.write(1, 0, "<b>&\"x\"", 0x34);
    page.put(1, 7, 0x82, 0x34);  // é
    page.put(1, 8, 0xCD, 0x34);  // ═
    page.put(1, 9, 0x00, 0x34);  // shown as a blank
    const std::string html = sim::screenHtml(page.cells, "a <title> & more");
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(html.find("<title>a &lt;title&gt; &amp; more</title>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"f4 b3\">&lt;b&gt;&amp;&quot;x&quot;\u00e9\u2550 </span>"), std::string::npos) << html;
    EXPECT_NE(html.find(".f14 { color: #FFFF55; }"), std::string::npos);
    EXPECT_NE(html.find(".b1 { background-color: #0000AA; }"), std::string::npos);
    // The page's text, tags aside, holds no raw markup character.
    const size_t pre = html.find("<pre class=\"screen\">") + 20;
    const std::string body = html.substr(pre, html.find("</pre>") - pre);
    std::string text;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '<') i = body.find('>', i);
        else text += body[i];
    }
    EXPECT_EQ(text.find_first_of("<>\""), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
    EXPECT_EQ(text.substr(0, 81), std::string(80, ' ') + "\n");
}

// ---- through testmv-sim --------------------------------------------------------------------------

int runSim(const std::string& arguments) {
    const std::string command = std::string(TESTMV_SIM_BINARY) + " --env 'MORAVEL=C:\\CARD A2A0 I10' " + arguments +
                                " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The main menu as a picture: T01's entry is highlighted, blue on cyan, in the VGA's 'T'.
TEST(TestmvSimPictures, LastScreenAsPngAndHtml) {
    TempFolder temp;
    ASSERT_EQ(runSim("--screen " + temp.file("s.txt") + " --screen-png " + temp.file("s.png") + " --screen-html " +
                     temp.file("s.html")),
              125);
    const Picture p = readPng(temp.file("s.png"));
    ASSERT_TRUE(p.read);
    ASSERT_EQ(p.width, 640u);
    ASSERT_EQ(p.height, 400u);
    const std::string text = readAll(temp.file("s.txt"));
    std::vector<std::string> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 25u);
    // Row 3 is " │ T01: Port address test │": the box's line is one glyph of three bytes.
    ASSERT_EQ(rows[3].find("T01"), size_t(3 + 2));
    const int column = 3;
    EXPECT_EQ(cellMismatch(p, 3, column, sim::vgaGlyph('T'), {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0xAA}), "");
    const uint8_t tGlyph[16] = {0x00, 0x00, 0xFF, 0xDB, 0x99, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x3C, 0x00, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::equal(tGlyph, tGlyph + 16, sim::vgaGlyph('T')));
    const std::string html = readAll(temp.file("s.html"));
    EXPECT_NE(html.find("T01: Port address test"), std::string::npos);
    EXPECT_NE(html.find("\u250c"), std::string::npos);  // the box's corner, as UTF-8
}

// --screens: every changed screen numbered, listed with its time; the last frame is the last
// screen, byte for byte as --screen-png writes it.
TEST(TestmvSimPictures, ScreensFolderHoldsEveryChangedScreen) {
    TempFolder temp;
    const std::string frames = temp.file("frames");
    ASSERT_EQ(runSim("--fault reg-stuck:2C.0=0 --keys 'idle Enter idle Down idle Down' --screens " + frames +
                     " --screen-png " + temp.file("last.png")),
              125);
    std::ifstream index(frames + "/index.txt");
    std::vector<std::pair<double, std::string>> listed;
    double seconds;
    std::string name;
    while (index >> seconds >> name) listed.push_back({seconds, name});
    ASSERT_GE(listed.size(), 10u);
    for (size_t n = 0; n < listed.size(); ++n) {
        EXPECT_EQ(listed[n].second, sim::ScreenFrameWriter::frameName(int(n) + 1));
        if (n > 0) {
            EXPECT_GE(listed[n].first, listed[n - 1].first);
        }
        const Picture p = readPng(frames + "/" + listed[n].second);
        EXPECT_TRUE(p.read && p.width == 640 && p.height == 400) << listed[n].second;
    }
    EXPECT_EQ(listed.front().second, "screen-0001.png");
    EXPECT_TRUE(readAll(frames + "/" + listed.back().second) == readAll(temp.file("last.png")));
    // A highlight that moves is a changed screen though no text changed.
    EXPECT_NE(readAll(frames + "/" + listed[listed.size() - 2].second), readAll(frames + "/" + listed.back().second));
}

// ---- --trace-attrs -------------------------------------------------------------------------------

class TraceAttributes : public testing_support::SimMachineTest {
protected:
    // The screen records of rows 3 and 4 once the menu's highlight moved down.
    std::vector<std::string> afterTheMove(bool attributes) {
        sim::SimConfig config = testing_support::configuredCard();
        config.traceAttrs = attributes;
        startMachine(config, "idle Down");
        EXPECT_EQ(sim::runProgram(*m, app::testmvMain, {}), 125);
        std::vector<std::string> lines;
        const std::vector<devices::TraceRecord>& records = m->trace();
        size_t key = records.size();
        for (size_t n = 0; n < records.size(); ++n)
            if (records[n].kind == devices::TraceKind::Key) key = n;
        for (size_t n = key; n < records.size(); ++n)
            if (records[n].kind == devices::TraceKind::Screen && (records[n].row == 3 || records[n].row == 4))
                lines.push_back(sim::traceDetails(records[n]));
        return lines;
    }
};

TEST_F(TraceAttributes, ScreenLinesEndInTheRowsAttributesAndAHighlightThatMovesIsALine) {
    EXPECT_TRUE(afterTheMove(false).empty());  // the texts stayed: no line without attributes
    const std::vector<std::string> lines = afterTheMove(true);
    ASSERT_EQ(lines.size(), 2u);
    // " │ T01: Port address test │" with the entry blue on cyan no more; T02's now.
    const std::string row3 = m->screenRow(3);
    EXPECT_EQ(lines[0].substr(0, 3 + row3.size()), "03 " + row3);
    const std::string attrs3 = lines[0].substr(3 + row3.size() + 1);
    const std::string attrs4 = lines[1].substr(3 + m->screenRow(4).size() + 1);
    ASSERT_EQ(attrs3.size(), 160u);
    ASSERT_EQ(attrs4.size(), 160u);
    EXPECT_EQ(attrs3.substr(0, 2), "13");
    EXPECT_EQ(attrs3.substr(2 * 3, 2), "13");  // T01, in the work area's colours again
    EXPECT_EQ(attrs4.substr(2 * 3, 2), "31");  // T02, highlighted
    EXPECT_EQ(attrs3.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

}  // namespace
