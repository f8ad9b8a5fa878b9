// SPDX-License-Identifier: GPL-2.0-or-later
#include "card/pattern.h"

#include "card/data_segment.h"
#include "card/frame_buffer.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "platform/pc.h"

namespace card {

namespace {

// Converts blue, green and red values into the card's four-pixel groups and paints the frame
// buffer window with one such group. A fill repeats the group through a line buffer in
// conventional memory, asks acquisition to freeze, then block-moves that buffer over the window.
// The register 0x20 value read before the freeze goes back last.
uint8_t lumaOf(const Colour& c) {
    // 29 + 150 + 77 = 256, so the sum stays within 16 bits and Y within a byte.
    unsigned y = (29u * c.blue + 150u * c.green + 77u * c.red + 128u) >> 8;
    return uint8_t(y & pixelLuma);
}

constexpr uint8_t blockBytes = 2 * pixelGroupWords;  // one group
constexpr uint16_t moveBytes = fillLineBufferSize;
constexpr int moveCount = int(frameBufferSize / moveBytes);
static_assert(moveCount == 256);

}  // namespace

PixelGroup convertPixelGroup(const Colour (&pixels)[pixelGroupWords]) {
    uint8_t luma[pixelGroupWords];
    int blueSum = 0;
    int redSum = 0;
    for (int k = 0; k < pixelGroupWords; ++k) {
        luma[k] = lumaOf(pixels[k]);
        // Differences are taken against the luma with bit 0 already cleared, the same value the
        // group stores.
        blueSum += int(pixels[k].blue) - luma[k];
        redSum += int(pixels[k].red) - luma[k];
    }
    // Arithmetic shifts: averages and products round towards minus infinity.
    int u = ((blueSum >> 2) * 141) >> 8;
    // Pure red has luma 76, so the red average 179 gives 179 * 181 >> 8 = 126 and the blue average
    // -76 gives -76 * 141 >> 8 = -42.
    int v = ((redSum >> 2) * 181) >> 8;
    uint8_t uByte = uint8_t(u);
    uint8_t vByte = uint8_t(v);

    PixelGroup group{};
    for (int k = 0; k < pixelGroupWords; ++k) {
        // The shift runs 6, 4, 2, 0, so word 0 carries the top two bits of each difference. For
        // pure red (V 0x7E, U 0xD6) word 0 is 0x704C and word 1 is 0xD04C.
        unsigned shift = unsigned(6 - 2 * k);
        unsigned vBits = (vByte >> shift) & 3u;
        unsigned uBits = (uByte >> shift) & 3u;
        uint16_t high = uint16_t((vBits << 14) | (uBits << 12));
        group.word[k] = uint16_t((high & (pixelV | pixelU)) | luma[k]);
    }
    return group;
}

PixelGroup colourToPixelGroup(uint8_t blue, uint8_t green, uint8_t red) {
    const Colour c{blue, green, red};
    const Colour pixels[pixelGroupWords] = {c, c, c, c};
    return convertPixelGroup(pixels);
}

int16_t fillFrameBuffer(uint8_t blue, uint8_t green, uint8_t red) {
    platform::Pc& pc = platform::pc();
    const uint16_t ds = pc.dataSegment();

    const PixelGroup group = colourToPixelGroup(blue, green, red);
    // 4096 is a multiple of 8, so the buffer holds whole groups and each move starts on a group
    // boundary.
    for (uint16_t at = 0; at < fillLineBufferSize; at += blockBytes)
        for (int k = 0; k < pixelGroupWords; ++k)
            pc.writeWord(ds, uint16_t(fillLineBuffer + at + 2 * k), group.word[k]);

    // Its own copy of register 0x20, separate from the one freezeVideo keeps.
    const uint8_t control = readRegister(acquisitionControl);
    writeRegister(acquisitionControl, uint8_t(control & ~acquisitionControlLive));
    (void)pollRegister(acquisitionControl, acquisitionControlLive, 0, fillFreezePollLimit,
                       platform::KeyboardLook::No);

    const uint32_t base = frameBufferBase();
    // The last move starts at base + 0xFF000 and ends on the window's last byte.
    for (int n = 0; n < moveCount; ++n)
        (void)copyToCard(base + uint32_t(n) * moveBytes, FarAddress{ds, fillLineBuffer}, moveBytes);

    writeRegisterWord(acquisitionControl, control);
    return 1;
}

}  // namespace card
