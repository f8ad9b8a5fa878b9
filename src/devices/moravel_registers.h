// SPDX-License-Identifier: GPL-2.0-or-later
// The card's register file as a table, one row a register (or a run of alike registers): its
// index, its value at power-on and after the card's reset, the bits it stores (the others read
// 0), whether register access enable (0xFF) gates it, and how a read and a write of it behave.
// Stated apart from the program's register map and initialisation table on purpose: the model
// is the reference the program is checked against.
//
// The main file is 0x00-0x5F; 0x80-0x83 and 0xFF are the control registers; every other index is
// no register: it reads 0xFF and ignores writes. While access enable is off (power-on), the gated
// registers read 0xFF and ignore writes too; 0xFF itself stays readable and writable.
// 0x06 stores all eight bits: bits 7-4 have other uses and its default 0x1E needs bit 4.
#pragma once

#include <cstdint>

namespace devices::moravel_registers {

// The registers the model gives a behaviour of their own.
inline constexpr uint8_t kPortAddressLow = 0x00;
inline constexpr uint8_t kWriteMaskControl = 0x01;
inline constexpr uint8_t kFrameBufferWindow = 0x06;
inline constexpr uint8_t kLumaWriteMask = 0x07;
inline constexpr uint8_t kChromaWriteMask = 0x08;
inline constexpr uint8_t kSyncControl = 0x09;
inline constexpr uint8_t kI2cLines = 0x18;
inline constexpr uint8_t kAcquisitionControl = 0x20;
inline constexpr uint8_t kAcquisitionAddress0 = 0x2A;
inline constexpr uint8_t kAcquisitionAddress1 = 0x2B;
inline constexpr uint8_t kAcquisitionAddress2 = 0x2C;
inline constexpr int kMainFileSize = 0x60;
inline constexpr uint8_t kMixerIndex = 0x80;
inline constexpr uint8_t kMixerData = 0x81;
inline constexpr uint8_t kIrqSelect = 0x82;
inline constexpr uint8_t kIrqRequest = 0x83;
inline constexpr uint8_t kAccessEnable = 0xFF;
inline constexpr uint8_t kResetIndex = 0x84;  // in the index port, then a read of it: reset

// Their bits.
inline constexpr uint8_t kWriteMasksOn = 0x10;    // 0x01 bit 4: bus writes go through 0x07 / 0x08
inline constexpr uint8_t kSyncEnableEven = 0x01;  // 0x09 bit 0 (bit 1: odd)
inline constexpr uint8_t kSyncEnableMask = 0x03;
inline constexpr uint8_t kI2cScl = 0x01;          // 0x18 bit 0
inline constexpr uint8_t kI2cSda = 0x02;          // 0x18 bit 1
inline constexpr uint8_t kAcqLive = 0x01;         // 0x20 bit 0
inline constexpr uint8_t kAcqSingleFrame = 0x02;  // 0x20 bit 1
inline constexpr uint8_t kAcqStored = 0xBE;       // 0x20: bit 6 reads 0, bit 0 is the state
inline constexpr uint8_t kIrqLinesSelected = 0x0F;  // 0x82 bit k: line kCardIrqLines[k]
inline constexpr uint8_t kIrqRequested = 0x01;      // 0x83 bit 0
inline constexpr uint8_t kAccessEnabled = 0x03;     // 0xFF: both bits set

// What a read answers.
enum class Read : uint8_t {
    None,          // no register: 0xFF
    Stored,        // the stored bits
    PortLow,       // the low byte of the card's base port (read only)
    SyncLevels,    // the stored enables and the live levels (field_timing)
    Acquisition,   // the stored bits and the acquisition state in bit 0
    MixerIndex,    // the mixer file's index
    MixerData,     // the mixer register the index selects
    IrqSelect,     // the routing to the lines
    IrqRequest,    // the request bit
    AccessEnable,  // the enable bits
};

// What a write does.
enum class Write : uint8_t {
    None,                // no register, or read only: nothing
    Stored,              // the writable bits stored
    SyncControl,         // enables stored; a cleared enable drops its field's latch and late events
    Acquisition,         // live, freeze at the field's end, or capture one frame
    I2cLines,            // stored; bits 0-1 drive the I2C bus's SCL and SDA
    AcquisitionAddress,  // stored, after live acquisition painted at the old address
    MixerIndex,
    MixerData,
    IrqSelect,           // the driven lines follow
    IrqRequest,          // the driven lines follow
    AccessEnable,
};

struct Register {
    uint8_t first, last;  // the index, or a run of alike registers
    uint8_t powerOn;      // before the writable bits are applied
    uint8_t writable;
    bool gated;  // by access enable
    Read read;
    Write write;
    uint8_t unused = 0;  // eight bytes a row: the map is indexed by a shift
};
static_assert(sizeof(Register) == 8);

// clang-format off
inline constexpr Register kRegisters[] = {
    // first last  power-on writable gated  read                 write
    {0x00, 0x00, 0x00, 0x00, true,  Read::PortLow,      Write::None},                // port address, low byte
    {0x01, 0x01, 0x10, 0x10, true,  Read::Stored,       Write::Stored},              // write mask control
    {0x02, 0x05, 0xFF, 0xFF, true,  Read::Stored,       Write::Stored},
    {0x06, 0x06, 0x1E, 0xFF, true,  Read::Stored,       Write::Stored},              // frame buffer window: megabyte in bits 3-0
    {0x07, 0x07, 0xFF, 0xFF, true,  Read::Stored,       Write::Stored},              // luma write mask
    {0x08, 0x08, 0xFF, 0xFF, true,  Read::Stored,       Write::Stored},              // chroma write mask
    {0x09, 0x09, 0x00, 0x03, true,  Read::SyncLevels,   Write::SyncControl},         // sync control and levels
    {0x0A, 0x11, 0xFF, 0xFF, true,  Read::Stored,       Write::Stored},
    {0x12, 0x12, 0x26, 0xFF, true,  Read::Stored,       Write::Stored},
    {0x13, 0x13, 0x10, 0xFF, true,  Read::Stored,       Write::Stored},
    {0x14, 0x17, 0xFF, 0xFF, true,  Read::Stored,       Write::Stored},
    {0x18, 0x18, 0x33, 0xFF, true,  Read::Stored,       Write::I2cLines},            // I2C lines
    {0x19, 0x1F, 0xFF, 0xFF, true,  Read::Stored,       Write::Stored},
    {0x20, 0x20, 0x21, kAcqStored, true, Read::Acquisition, Write::Acquisition},     // acquisition control
    {0x21, 0x21, 0x0D, 0xFF, true,  Read::Stored,       Write::Stored},              // input control
    {0x22, 0x22, 0x10, 0xFF, true,  Read::Stored,       Write::Stored},              // crop X start
    {0x23, 0x23, 0x00, 0x03, true,  Read::Stored,       Write::Stored},              //   high bits
    {0x24, 0x24, 0x20, 0xFF, true,  Read::Stored,       Write::Stored},              // crop Y start
    {0x25, 0x25, 0x00, 0x03, true,  Read::Stored,       Write::Stored},              //   high bits
    {0x26, 0x26, 0xBC, 0xFF, true,  Read::Stored,       Write::Stored},              // crop X end
    {0x27, 0x27, 0x02, 0x03, true,  Read::Stored,       Write::Stored},              //   high bits
    {0x28, 0x28, 0xEC, 0xFF, true,  Read::Stored,       Write::Stored},              // crop Y end
    {0x29, 0x29, 0x01, 0x03, true,  Read::Stored,       Write::Stored},              //   high bits
    {0x2A, 0x2A, 0x00, 0xFF, true,  Read::Stored,       Write::AcquisitionAddress},  // acquisition address bits 7-0
    {0x2B, 0x2B, 0xA2, 0xFF, true,  Read::Stored,       Write::AcquisitionAddress},  //   bits 15-8
    {0x2C, 0x2C, 0x00, 0x0F, true,  Read::Stored,       Write::AcquisitionAddress},  //   bits 19-16
    {0x2D, 0x2D, 0x2A, 0x3F, true,  Read::Stored,       Write::Stored},              // input scale X
    {0x2E, 0x2E, 0x28, 0x3F, true,  Read::Stored,       Write::Stored},              // input scale Y
    {0x2F, 0x2F, 0x28, 0x3F, true,  Read::Stored,       Write::Stored},              //   its copy
    {0x30, 0x30, 0x06, 0x3F, true,  Read::Stored,       Write::Stored},              // crop auxiliary
    {0x31, 0x37, 0xFF, 0xFF, true,  Read::Stored,       Write::Stored},
    {0x38, 0x38, 0x84, 0xFF, true,  Read::Stored,       Write::Stored},              // acquisition position
    {0x39, 0x3F, 0xFF, 0xFF, true,  Read::Stored,       Write::Stored},
    {0x40, 0x40, 0xA3, 0xFF, true,  Read::Stored,       Write::Stored},              // display control
    {0x41, 0x41, 0x32, 0xFF, true,  Read::Stored,       Write::Stored},              // display X start
    {0x42, 0x42, 0x01, 0x03, true,  Read::Stored,       Write::Stored},              //   high bits
    {0x43, 0x43, 0x4B, 0xFF, true,  Read::Stored,       Write::Stored},              // display Y start
    {0x44, 0x44, 0x00, 0x03, true,  Read::Stored,       Write::Stored},              //   high bits
    {0x45, 0x45, 0xF1, 0xFF, true,  Read::Stored,       Write::Stored},              // display X end
    {0x46, 0x46, 0x02, 0x03, true,  Read::Stored,       Write::Stored},              //   high bits
    {0x47, 0x47, 0x6B, 0xFF, true,  Read::Stored,       Write::Stored},              // display Y end
    {0x48, 0x48, 0x01, 0x03, true,  Read::Stored,       Write::Stored},              //   high bits
    {0x49, 0x49, 0xFE, 0xFF, true,  Read::Stored,       Write::Stored},              // display origin X
    {0x4A, 0x4A, 0xDD, 0xFF, true,  Read::Stored,       Write::Stored},              // display origin Y
    {0x4B, 0x4B, 0x11, 0x11, true,  Read::Stored,       Write::Stored},              //   high bits
    {0x4C, 0x4C, 0x12, 0x7F, true,  Read::Stored,       Write::Stored},              // shift clock start
    {0x4D, 0x4D, 0x20, 0x3F, true,  Read::Stored,       Write::Stored},              // zoom control
    {0x4E, 0x4E, 0x01, 0xFF, true,  Read::Stored,       Write::Stored},              // colour key
    {0x4F, 0x4F, 0x00, 0xFF, true,  Read::Stored,       Write::Stored},              // spare
    {0x50, 0x50, 0x00, 0x1F, true,  Read::Stored,       Write::Stored},              // interlace control
    {0x51, 0x5F, 0xFF, 0xFF, true,  Read::Stored,       Write::Stored},
    {0x80, 0x80, 0x00, 0xFF, true,  Read::MixerIndex,   Write::MixerIndex},          // mixer index
    {0x81, 0x81, 0x00, 0xFF, true,  Read::MixerData,    Write::MixerData},           // mixer data
    {0x82, 0x82, 0x00, kIrqLinesSelected, true, Read::IrqSelect, Write::IrqSelect},  // interrupt line select
    {0x83, 0x83, 0x00, kIrqRequested, true, Read::IrqRequest, Write::IrqRequest},    // interrupt request
    {0xFF, 0xFF, 0x00, kAccessEnabled, false, Read::AccessEnable, Write::AccessEnable},  // register access enable
};
// clang-format on

// Every index's row: the table's, or no register.
struct RegisterMap {
    Register at[256];
    constexpr RegisterMap() : at() {
        for (int i = 0; i < 256; ++i) at[i] = {uint8_t(i), uint8_t(i), 0xFF, 0x00, false, Read::None, Write::None};
        for (const Register& r : kRegisters)
            for (int i = r.first; i <= r.last; ++i) at[i] = r;
    }
};
inline constexpr RegisterMap kRegisterMap;

constexpr const Register& registerAt(uint8_t index) { return kRegisterMap.at[index]; }

// The table covers the main file and the control registers, in order, without overlap.
constexpr bool tableInOrder() {
    int next = 0;
    for (const Register& r : kRegisters) {
        if (r.first < next || r.last < r.first) return false;
        next = r.last + 1;
    }
    for (int i = 0; i < kMainFileSize; ++i)
        if (kRegisterMap.at[i].read == Read::None) return false;
    return true;
}
static_assert(tableInOrder(), "the register table lists the main file 0x00-0x5F once each, in order");

}  // namespace devices::moravel_registers
