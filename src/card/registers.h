// SPDX-License-Identifier: GPL-2.0-or-later
// The Moravel card's register map: ports, register indices, each register's bit fields, named
// values and the read/write masks the register test checks. Offsets first, then the registers
// with their fields, then combined masks and tables, then the values that span more than one
// register. Fields are constexpr shifted masks built with compile-time range checks; nobody
// outside this header writes a raw shift for a card field or splits a register pair by hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/card_window.h"

namespace card {

// ---- Field helpers (8-bit registers) ----------------------------------------------------------

template <unsigned N>
inline constexpr uint8_t bit = [] {
    static_assert(N < 8, "bit number out of an 8-bit register");
    return uint8_t(1u << N);
}();

// Bits High..Low set, as the kernel's GENMASK.
template <unsigned High, unsigned Low>
inline constexpr uint8_t bitRange = [] {
    static_assert(High < 8 && Low <= High, "bad bit range");
    return uint8_t(((1u << (High - Low + 1)) - 1u) << Low);
}();

inline constexpr unsigned lowestBit(unsigned mask) {
    unsigned n = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++n;
    }
    return n;
}

// Value placed into a field; bits that do not fit are dropped (kernel FIELD_PREP).
inline constexpr uint8_t fieldPrep(uint8_t mask, unsigned value) {
    return uint8_t((value << lowestBit(mask)) & mask);
}
// Field taken out of a register value (kernel FIELD_GET).
inline constexpr uint8_t fieldGet(uint8_t mask, uint8_t reg) {
    return uint8_t((reg & mask) >> lowestBit(mask));
}
// A constant placed into a field, checked to fit at compile time.
template <uint8_t Mask, unsigned Value>
inline constexpr uint8_t fieldValue = [] {
    static_assert(Mask != 0, "empty field");
    static_assert(Value <= (unsigned(Mask) >> lowestBit(Mask)), "value does not fit the field");
    return fieldPrep(Mask, Value);
}();

// ---- Ports (offsets from run::cardBasePort) ---------------------------------------------------

inline constexpr uint16_t indexPortOffset = 0;  // write: select a register; read: last index
inline constexpr uint16_t dataPortOffset = 1;   // the selected register

inline constexpr uint8_t resetIndex = 0x84;        // written to the index port: card reset
inline constexpr uint16_t resetReadMask = 0x03FF;  // the reset's read goes to base & 0x3FF

// ---- Main register file 0x00-0x5F -------------------------------------------------------------

inline constexpr int mainRegisterCount = 0x60;  // loaded at initialisation
inline constexpr int probedRegisterCount = 0x51;  // 0x00-0x50: saved, probed and written back

inline constexpr uint8_t portAddressLow = 0x00;  // read only: low byte of the card's port

inline constexpr uint8_t writeMaskControl = 0x01;
inline constexpr uint8_t writeMaskControlEnable = bit<4>;  // luma/chroma write masks in force

inline constexpr uint8_t frameBufferWindow = 0x06;
inline constexpr uint8_t frameBufferWindowMegabyte = bitRange<3, 0>;  // window's megabyte
inline constexpr uint8_t frameBufferWindowOther = bitRange<7, 4>;     // kept when moving it

inline constexpr uint8_t lumaWriteMask = 0x07;
inline constexpr uint8_t chromaWriteMask = 0x08;

inline constexpr uint8_t syncControl = 0x09;
inline constexpr uint8_t syncControlEvenIrq = bit<0>;  // vertical-sync interrupt, even field
inline constexpr uint8_t syncControlOddIrq = bit<1>;   // vertical-sync interrupt, odd field
inline constexpr uint8_t syncControlIrqEnables = bitRange<1, 0>;
inline constexpr uint8_t syncControlVideoVsync = bit<2>;     // live levels, read only
inline constexpr uint8_t syncControlVideoVsyncOdd = bit<3>;
inline constexpr uint8_t syncControlVgaVsync = bit<4>;
inline constexpr uint8_t syncControlVgaHsync = bit<5>;
inline constexpr uint8_t syncControlLevels = bitRange<5, 2>;

inline constexpr uint8_t i2cLines = 0x18;
inline constexpr uint8_t i2cLinesClock = bit<0>;  // SCL, 1 = released
inline constexpr uint8_t i2cLinesData = bit<1>;   // SDA, 1 = released
inline constexpr uint8_t i2cLinesBus = bitRange<1, 0>;
inline constexpr uint8_t i2cLinesIdle = 0x33;     // default: both lines high

inline constexpr uint8_t acquisitionControl = 0x20;
inline constexpr uint8_t acquisitionControlLive = bit<0>;         // 0 asks for a freeze
inline constexpr uint8_t acquisitionControlSingleFrame = bit<1>;  // with Live: one frame, freeze

inline constexpr uint8_t inputControl = 0x21;
inline constexpr uint8_t inputControlCropEnable = bit<0>;
inline constexpr uint8_t inputControlCropOutside = bit<1>;  // 1 outside, 0 inside the window
inline constexpr uint8_t inputControlScaleEnable = bitRange<3, 2>;  // both set = scaling on

// 10-bit edges: low byte at the index, high bits at index + 1.
inline constexpr uint8_t cropXStart = 0x22;
inline constexpr uint8_t cropXStartHigh = 0x23;
inline constexpr uint8_t cropYStart = 0x24;
inline constexpr uint8_t cropYStartHigh = 0x25;
inline constexpr uint8_t cropXEnd = 0x26;
inline constexpr uint8_t cropXEndHigh = 0x27;
inline constexpr uint8_t cropYEnd = 0x28;
inline constexpr uint8_t cropYEndHigh = 0x29;
inline constexpr uint8_t edgeHighBits = bitRange<1, 0>;  // bits 9-8 of a 10-bit edge

// 20-bit acquisition address: bits 7-0, 15-8, 19-16.
inline constexpr uint8_t acquisitionAddress = 0x2A;
inline constexpr uint8_t acquisitionAddressMiddle = 0x2B;
inline constexpr uint8_t acquisitionAddressHigh = 0x2C;
inline constexpr uint8_t acquisitionAddressHighBits = bitRange<3, 0>;

inline constexpr uint8_t inputScaleX = 0x2D;
inline constexpr uint8_t inputScaleY = 0x2E;
inline constexpr uint8_t inputScaleYCopy = 0x2F;  // always written with inputScaleY's value
inline constexpr uint8_t inputScaleBits = bitRange<5, 0>;

inline constexpr uint8_t cropAuxiliary = 0x30;  // saved and restored with the crop window

inline constexpr uint8_t acquisitionPosition = 0x38;
inline constexpr uint8_t acquisitionPositionLow = bitRange<1, 0>;  // written with the address

inline constexpr uint8_t displayControl = 0x40;
inline constexpr uint8_t displayControlPaletteSkew = bitRange<7, 6>;
inline constexpr uint8_t displayControlSweep = 0x89;  // during the display window sweep
inline constexpr uint8_t displayControlAtExit = 0xA0; // written when the program ends

inline constexpr uint8_t displayXStart = 0x41;
inline constexpr uint8_t displayXStartHigh = 0x42;
inline constexpr uint8_t displayYStart = 0x43;
inline constexpr uint8_t displayYStartHigh = 0x44;
inline constexpr uint8_t displayXEnd = 0x45;  // inclusive
inline constexpr uint8_t displayXEndHigh = 0x46;
inline constexpr uint8_t displayYEnd = 0x47;  // inclusive
inline constexpr uint8_t displayYEndHigh = 0x48;

inline constexpr uint8_t displayOriginX = 0x49;  // origin bits 7-0
inline constexpr uint8_t displayOriginY = 0x4A;
inline constexpr uint8_t displayOriginHigh = 0x4B;
inline constexpr uint8_t displayOriginHighX = bit<0>;  // origin X bit 8
inline constexpr uint8_t displayOriginHighY = bit<4>;  // origin Y bit 8

inline constexpr uint8_t shiftClockStart = 0x4C;
inline constexpr uint8_t shiftClockStartBits = bitRange<6, 0>;

inline constexpr uint8_t zoomControl = 0x4D;
inline constexpr uint8_t zoomControlX = bitRange<1, 0>;  // 0 = x1, 1 = x2
inline constexpr uint8_t zoomControlY = bitRange<3, 2>;
inline constexpr uint8_t zoomControlOther = bitRange<7, 4>;  // kept

inline constexpr uint8_t colourKey = 0x4E;  // VGA pixel value on which the video shows
inline constexpr uint8_t spareRegister = 0x4F;  // read/write, no other use

inline constexpr uint8_t interlaceControl = 0x50;
inline constexpr uint8_t interlaceControlOn = bit<0>;

// ---- Control registers above the main file ----------------------------------------------------

inline constexpr uint8_t mixerIndex = 0x80;
inline constexpr uint8_t mixerData = 0x81;

inline constexpr uint8_t irqSelect = 0x82;
inline constexpr uint8_t irqSelectIrq5 = bit<0>;
inline constexpr uint8_t irqSelectIrq10 = bit<1>;
inline constexpr uint8_t irqSelectIrq11 = bit<2>;
inline constexpr uint8_t irqSelectIrq12 = bit<3>;

inline constexpr uint8_t irqRequest = 0x83;
inline constexpr uint8_t irqRequestRaise = bit<0>;  // 1 raises the card's interrupt
inline constexpr uint8_t irqRequestNone = 0x00;

inline constexpr uint8_t registerAccessEnable = 0xFF;
inline constexpr uint8_t accessEnabled = 0x03;
inline constexpr uint8_t accessDisabled = 0x00;  // 0x00-0x50 then read 0xFF

inline constexpr uint8_t absentRegisterValue = 0xFF;  // what a missing card reads

// ---- Mixer registers (behind mixerIndex / mixerData) ------------------------------------------

inline constexpr uint8_t mixerMaster = 0x22;
inline constexpr uint8_t mixerMic = 0x0A;
inline constexpr uint8_t mixerFm = 0x26;
inline constexpr uint8_t mixerLine = 0x2E;
inline constexpr uint8_t mixerLine2 = 0x28;

inline constexpr uint8_t mixerLeftLevel = bitRange<7, 5>;   // stereo channels
inline constexpr uint8_t mixerRightLevel = bitRange<3, 1>;
inline constexpr uint8_t mixerMonoLevel = bitRange<2, 0>;   // Mic

// The five channels saved at initialisation and probed at start, in that order.
inline constexpr int mixerChannelCount = 5;
inline constexpr uint8_t mixerChannels[mixerChannelCount] = {mixerMaster, mixerMic, mixerFm,
                                                             mixerLine, mixerLine2};

inline constexpr uint8_t mixerMasterInitial = 0x77;  // set by initialisation
inline constexpr uint8_t mixerLineInitial = 0xFF;

inline constexpr uint8_t lastEvenMixerRegister = 0x2E;  // the reset test keeps 0x00..0x2E even

// ---- I²C bus devices (write addresses, read/write bit 0) --------------------------------------

inline constexpr uint8_t i2cInputDevice = 0x8A;   // 7-bit 0x45: input source and format
inline constexpr uint8_t i2cColourDevice = 0x88;  // 7-bit 0x44: brightness and colour levels
inline constexpr int i2cDeviceRegisterCount = 16; // sub-addresses 0x00-0x0F loaded at init

inline constexpr uint8_t inputSourceSub = 0x0A;
inline constexpr uint8_t inputSource0 = 0x42;
inline constexpr uint8_t inputSource1 = 0x4A;
inline constexpr uint8_t inputSource2 = 0x52;

inline constexpr uint8_t inputFormatSubA = 0x06;
inline constexpr uint8_t inputFormatSubB = 0x08;
inline constexpr uint8_t inputFormatPalA = 0x32;
inline constexpr uint8_t inputFormatPalB = 0x38;
inline constexpr uint8_t inputFormatNtscA = 0x22;
inline constexpr uint8_t inputFormatNtscB = 0x77;

inline constexpr uint8_t brightnessSub = 0x00;
inline constexpr uint8_t redLevelSub = 0x04;
inline constexpr uint8_t greenLevelSub = 0x05;
inline constexpr uint8_t blueLevelSub = 0x06;
inline constexpr uint8_t colourLevelBits = bitRange<5, 0>;  // 6-bit levels

// ---- Frame buffer and pixel format ------------------------------------------------------------

inline constexpr uint32_t frameBufferSize = platform::kMegabyte;       // 1 MB window
inline constexpr uint32_t cardAddressMask = platform::kBusAddressMask;  // 24-bit bus address
static_assert(frameBufferWindowMegabyte == platform::kLastWindowMegabyte, "the window register reaches every megabyte");

// One little-endian 16-bit pixel: luma in the low byte (bit 0 always 0); two bits of V and two
// of U in the high byte's top half; the rest unused.
inline constexpr uint16_t pixelLuma = 0x00FE;
inline constexpr uint16_t pixelV = 0xC000;
inline constexpr uint16_t pixelU = 0x3000;
inline constexpr uint16_t pixelStoredBits = pixelLuma | pixelV | pixelU;  // 0xF0FE
static_assert(pixelStoredBits == 0xF0FE);

// ---- Read/write masks of the main register file -----------------------------------------------

inline constexpr uint8_t writeMaskControlReadWrite = writeMaskControlEnable;  // 0x10
inline constexpr uint8_t frameBufferWindowReadWrite = frameBufferWindowMegabyte;  // 0x0F
inline constexpr uint8_t writeMaskReadWrite = 0xFF;  // luma and chroma masks
// Bit 0 (freeze handshake) and bit 6 are not storage.
inline constexpr uint8_t acquisitionControlReadWrite = uint8_t(~(bit<0> | bit<6>));  // 0xBE
inline constexpr uint8_t fullReadWrite = 0xFF;
inline constexpr uint8_t edgeHighReadWrite = edgeHighBits;                    // 0x03
inline constexpr uint8_t acquisitionAddressHighReadWrite = acquisitionAddressHighBits;  // 0x0F
inline constexpr uint8_t inputScaleReadWrite = inputScaleBits;                // 0x3F
inline constexpr uint8_t displayOriginHighReadWrite = displayOriginHighX | displayOriginHighY;
inline constexpr uint8_t shiftClockStartReadWrite = shiftClockStartBits;      // 0x7F
inline constexpr uint8_t zoomControlReadWrite = bitRange<5, 0>;               // 0x3F
inline constexpr uint8_t interlaceControlReadWrite = bitRange<4, 0>;          // 0x1F

struct RegisterMask {
    uint8_t index;
    uint8_t readWrite;
};

// Every register with read/write bits, in index order.
inline constexpr RegisterMask readWriteMasks[] = {
    {writeMaskControl, writeMaskControlReadWrite},
    {frameBufferWindow, frameBufferWindowReadWrite},
    {lumaWriteMask, writeMaskReadWrite},
    {chromaWriteMask, writeMaskReadWrite},
    {acquisitionControl, acquisitionControlReadWrite},
    {inputControl, fullReadWrite},
    {cropXStart, fullReadWrite},
    {cropXStartHigh, edgeHighReadWrite},
    {cropYStart, fullReadWrite},
    {cropYStartHigh, edgeHighReadWrite},
    {cropXEnd, fullReadWrite},
    {cropXEndHigh, edgeHighReadWrite},
    {cropYEnd, fullReadWrite},
    {cropYEndHigh, edgeHighReadWrite},
    {acquisitionAddress, fullReadWrite},
    {acquisitionAddressMiddle, fullReadWrite},
    {acquisitionAddressHigh, acquisitionAddressHighReadWrite},
    {inputScaleX, inputScaleReadWrite},
    {inputScaleY, inputScaleReadWrite},
    {inputScaleYCopy, inputScaleReadWrite},
    {cropAuxiliary, inputScaleReadWrite},
    {displayXStart, fullReadWrite},
    {displayXStartHigh, edgeHighReadWrite},
    {displayYStart, fullReadWrite},
    {displayYStartHigh, edgeHighReadWrite},
    {displayXEnd, fullReadWrite},
    {displayXEndHigh, edgeHighReadWrite},
    {displayYEnd, fullReadWrite},
    {displayYEndHigh, edgeHighReadWrite},
    {displayOriginX, fullReadWrite},
    {displayOriginY, fullReadWrite},
    {displayOriginHigh, displayOriginHighReadWrite},
    {shiftClockStart, shiftClockStartReadWrite},
    {zoomControl, zoomControlReadWrite},
    {colourKey, fullReadWrite},
    {spareRegister, fullReadWrite},
    {interlaceControl, interlaceControlReadWrite},
};
inline constexpr int readWriteMaskCount = int(sizeof(readWriteMasks) / sizeof(readWriteMasks[0]));
static_assert(readWriteMaskCount == 37);

// The read/write bits of a main register; 0 for registers that are not storage.
inline constexpr uint8_t readWriteMaskOf(uint8_t index) {
    for (const RegisterMask& entry : readWriteMasks)
        if (entry.index == index) return entry.readWrite;
    return 0;
}
static_assert(readWriteMaskOf(acquisitionControl) == 0xBE);
static_assert(readWriteMaskOf(displayOriginHigh) == 0x11);
static_assert(readWriteMaskOf(zoomControl) == 0x3F);

// ---- Values wider than one register -----------------------------------------------------------

// Byte N of a value (N = 0: bits 7-0).
template <unsigned N>
inline constexpr uint8_t byteOf(uint32_t value) {
    static_assert(N < 4, "byte number out of a 32-bit value");
    return uint8_t((value >> (8 * N)) & 0xFFu);
}
inline constexpr uint8_t lowByte(uint16_t value) { return byteOf<0>(value); }
inline constexpr uint8_t highByte(uint16_t value) { return byteOf<1>(value); }
inline constexpr uint16_t joinPair(uint8_t low, uint8_t high) { return uint16_t(low | high << 8); }

// A 16-bit value over a low/high register pair of its own. The high byte is written whole; the
// card keeps only highMask of it.
struct RegisterPair {
    uint8_t low;
    uint8_t high;
    uint8_t highMask;
};

// 10-bit edges of the crop window and of the display window.
inline constexpr RegisterPair cropXStartPair{cropXStart, cropXStartHigh, edgeHighBits};
inline constexpr RegisterPair cropYStartPair{cropYStart, cropYStartHigh, edgeHighBits};
inline constexpr RegisterPair cropXEndPair{cropXEnd, cropXEndHigh, edgeHighBits};
inline constexpr RegisterPair cropYEndPair{cropYEnd, cropYEndHigh, edgeHighBits};
inline constexpr RegisterPair displayXStartPair{displayXStart, displayXStartHigh, edgeHighBits};
inline constexpr RegisterPair displayYStartPair{displayYStart, displayYStartHigh, edgeHighBits};
inline constexpr RegisterPair displayXEndPair{displayXEnd, displayXEndHigh, edgeHighBits};
inline constexpr RegisterPair displayYEndPair{displayYEnd, displayYEndHigh, edgeHighBits};

// A pair as the register map has it: the high register next to the low one, the low one fully
// stored and the high one storing exactly highMask.
inline constexpr bool isWellFormedPair(RegisterPair pair) {
    return pair.high == pair.low + 1 && readWriteMaskOf(pair.low) == fullReadWrite &&
           readWriteMaskOf(pair.high) == pair.highMask;
}
static_assert(isWellFormedPair(cropXStartPair) && isWellFormedPair(cropYStartPair) &&
              isWellFormedPair(cropXEndPair) && isWellFormedPair(cropYEndPair));
static_assert(isWellFormedPair(displayXStartPair) && isWellFormedPair(displayYStartPair) &&
              isWellFormedPair(displayXEndPair) && isWellFormedPair(displayYEndPair));
static_assert(lowByte(0x02BC) == 0xBC && highByte(0x02BC) == 0x02);
static_assert(joinPair(0xBC, 0x02) == 0x02BC);

// A 9-bit value whose bit 8 is a field of a high register shared with another value: the
// display origin, bits 7-0 of X and Y in a register each, both bits 8 in displayOriginHigh.
// The shared register is written once for both values (originHighOf).
struct SharedHighPair {
    uint8_t low;
    uint8_t high;
    uint8_t highField;
};

inline constexpr SharedHighPair displayOriginXPair{displayOriginX, displayOriginHigh,
                                                   displayOriginHighX};
inline constexpr SharedHighPair displayOriginYPair{displayOriginY, displayOriginHigh,
                                                   displayOriginHighY};

// The bits value puts into the pair's field of the shared register.
inline constexpr uint8_t highBitsOf(SharedHighPair pair, uint16_t value) {
    return fieldPrep(pair.highField, highByte(value));
}
inline constexpr uint16_t joinPair(SharedHighPair pair, uint8_t low, uint8_t high) {
    return joinPair(low, fieldGet(pair.highField, high));
}
// displayOriginHigh for an origin: both bits 8 and nothing else.
inline constexpr uint8_t originHighOf(uint16_t x, uint16_t y) {
    return uint8_t(highBitsOf(displayOriginXPair, x) | highBitsOf(displayOriginYPair, y));
}

static_assert(displayOriginXPair.high == displayOriginYPair.high);
static_assert((displayOriginXPair.highField & displayOriginYPair.highField) == 0);
static_assert((displayOriginXPair.highField | displayOriginYPair.highField) ==
              readWriteMaskOf(displayOriginHigh));
static_assert(originHighOf(0x01FE, 0x01DD) == 0x11 && originHighOf(0x0048, 0x01DD) == 0x10 &&
              originHighOf(0x01FE, 0x0004) == 0x01 && originHighOf(0x0048, 0x0004) == 0x00);
static_assert(joinPair(displayOriginYPair, 0xDD, 0x11) == 0x01DD);
static_assert(joinPair(displayOriginXPair, 0xFE, 0x10) == 0x00FE);

// The 20-bit acquisition address: bits 7-0, 15-8 and 19-16 go to acquisitionAddress,
// acquisitionAddressMiddle and acquisitionAddressHigh (byteOf<0>, <1>, <2>).
static_assert(acquisitionAddressMiddle == acquisitionAddress + 1 &&
              acquisitionAddressHigh == acquisitionAddress + 2);
static_assert(byteOf<0>(0x1EAFC) == 0xFC && byteOf<1>(0x1EAFC) == 0xEA &&
              byteOf<2>(0x1EAFC) == 0x01);

}  // namespace card
