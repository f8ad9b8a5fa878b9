// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/moravel_i2c.h"

#include <cstdio>
#include <cstring>

namespace devices {

namespace {

// Device contents at power-on: the values the program's initialisation loads (NTSC input).
constexpr uint8_t kDecoderPowerOn[16] = {0x64, 0x35, 0x0A, 0xF8, 0xCD, 0xFE, 0x22, 0x00,
                                         0x77, 0xE0, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kColourPowerOn[16] = {0x3F, 0x12, 0x16, 0x22, 0x20, 0x20, 0x20, 0x20,
                                        0x20, 0x20, 0x3F, 0x00, 0x81, 0x10, 0x00, 0x00};

}  // namespace

MoravelI2cBus::MoravelI2cBus(Listener& listener) : listener_(listener) { reset(); }

// Sets the line levels directly instead of through setLines, so no STOP is seen and the listener
// hears nothing, even in the middle of a transfer.
void MoravelI2cBus::reset() {
    scl_ = true;
    sda_ = true;
    phase_ = Phase::Idle;
    bitCount_ = 0;
    shift_ = 0;
    bytes_ = 0;
    device_ = 0;
    subaddress_ = 0;
    std::memcpy(decoder_, kDecoderPowerOn, sizeof decoder_);
    std::memcpy(colour_, kColourPowerOn, sizeof colour_);
}

// The match is on the whole byte, so 0x8B (0x8A with the read bit set) gives nullptr; byteReceived
// relies on that to refuse reads.
uint8_t* MoravelI2cBus::registersOf(uint8_t device) {
    if (device == kDecoder) return decoder_;
    if (device == kColour) return colour_;
    return nullptr;
}

void MoravelI2cBus::setDeaf(uint8_t device, bool deaf) {
    if (device == kDecoder) decoderDeaf_ = deaf;
    if (device == kColour) colourDeaf_ = deaf;
}

uint8_t MoravelI2cBus::deviceRegister(uint8_t device, uint8_t subaddress) const {
    if (device == kDecoder) return decoder_[subaddress & 0x0F];
    if (device == kColour) return colour_[subaddress & 0x0F];
    return 0xFF;
}

// One write of register 0x18 may move both lines. Data changes while the clock is low, so a
// falling clock is taken first and a rising clock last.
void MoravelI2cBus::setLines(bool scl, bool sda) {
    // With both lines going from high to low in one call, SCL is already low when SDA is compared,
    // so the change counts as data and not as a START.
    if (scl_ && !scl) scl_ = false;
    if (sda != sda_) {
        sda_ = sda;
        if (scl_) {
            if (sda)
                stopCondition();
            else
                startCondition();
        }
    }
    // clockRise samples sda_, so the new data level must be in place by now.
    if (!scl_ && scl) {
        scl_ = true;
        clockRise();
    }
}

bool MoravelI2cBus::midByte() const {
    // The SCL rise that precedes a START or STOP has already been counted as a bit, hence a count
    // of 1 still passes as a byte boundary.
    return (phase_ == Phase::Bits && bitCount_ >= 2) || phase_ == Phase::Ack;
}

void MoravelI2cBus::startCondition() {
    // A useful transfer has three complete bytes: with bytes_ at 1 or 2 the report is "no value".
    // Phase Ignore matches neither test, so an unheard transfer ends without a report.
    if (midByte())
        listener_.busBad("START in byte");
    else if (phase_ == Phase::Bits && bytes_ < 3)
        listener_.busBad(bytes_ == 0 ? "no address" : "no value");  // repeated START too early
    phase_ = Phase::Bits;
    bitCount_ = 0;
    shift_ = 0;
    bytes_ = 0;
    device_ = 0;
}

void MoravelI2cBus::stopCondition() {
    if (midByte())
        listener_.busBad("STOP in byte");
    else if (phase_ == Phase::Bits && bytes_ < 3)
        listener_.busBad(bytes_ == 0 ? "no address" : "no value");
    phase_ = Phase::Idle;
    bitCount_ = 0;
}

void MoravelI2cBus::clockRise() {
    switch (phase_) {
    case Phase::Idle:
    case Phase::Ignore:
        break;
    case Phase::Bits:
        shift_ = uint8_t((shift_ << 1) | (sda_ ? 1 : 0));
        if (++bitCount_ == 8) phase_ = Phase::Ack;
        break;
    case Phase::Ack:
        // This must come before byteReceived, which may move the phase on to Ignore; set
        // afterwards, it would bring a refused transfer back to life.
        phase_ = Phase::Bits;
        bitCount_ = 0;
        byteReceived(shift_);
        shift_ = 0;
        break;
    }
}

void MoravelI2cBus::byteReceived(uint8_t byte) {
    char what[24];
    if (bytes_ == 0) {
        if ((byte == kDecoder && decoderDeaf_) || (byte == kColour && colourDeaf_)) {
            phase_ = Phase::Ignore;  // a valid address that nobody acknowledges
            return;
        }
        if (registersOf(byte) != nullptr) {
            device_ = byte;
        } else {
            // Nobody answers; the rest of the transfer goes unheard.
            std::snprintf(what, sizeof what, registersOf(uint8_t(byte & 0xFE)) ? "read %02X" : "address %02X",
                          unsigned(byte));
            // 0x8B is reported as "read 8B" because clearing bit 0 gives a known device, 0x8C as
            // "address 8C". The text is in a local buffer, valid only during the call.
            listener_.busBad(what);
            phase_ = Phase::Ignore;
            return;
        }
    } else if (bytes_ == 1) {
        subaddress_ = byte;
    } else {
        // device_ passed the registersOf check as the first byte, so the pointer is not null.
        // Sub-address 0x0F stores in register 15, and the next value, at 0x10, in register 0.
        registersOf(device_)[subaddress_ & 0x0F] = byte;
        uint8_t sub = subaddress_;
        subaddress_ = uint8_t(subaddress_ + 1);
        listener_.busWrite(device_, sub, byte);
    }
    // Only the counts 0, 1, 2 and "3 or more" matter; the cap keeps an endless transfer from
    // overflowing the int.
    if (bytes_ < 1000) ++bytes_;
}

}  // namespace devices
