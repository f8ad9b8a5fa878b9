// SPDX-License-Identifier: GPL-2.0-or-later
// The card's I2C bus as its two devices see it: a write-only slave state machine on the two lines
// of card register 0x18, in front of the video decoder (0x8A) and the colour processor (0x88),
// each with sixteen registers.
//
// Decoded: START (SDA falls while SCL is high), eight bits MSB first sampled on SCL rising edges,
// the ninth clock as the acknowledge, STOP (SDA rises while SCL is high). A transfer is the
// address byte, a sub-address, then value bytes; each value goes to the sub-address, which then
// counts up (low four bits select the register). A byte counts once its acknowledge clock came.
// Not modelled: reads from a device, clock stretching, the slave driving SDA (the acknowledge is
// clocked, never driven, so the master's sample sees its own released line).
//
// A START or STOP on the first clock of a byte is a byte boundary (the master's own START and
// STOP sequences raise SCL before they move SDA); on a later clock, or before the acknowledge,
// it is "in byte".
#pragma once

#include <cstdint>

namespace devices {

class MoravelI2cBus {
public:
    static constexpr uint8_t kDecoder = 0x8A;  // video decoder: input source and video standard
    static constexpr uint8_t kColour = 0x88;   // colour processor: brightness and levels

    class Listener {
    public:
        virtual ~Listener() = default;
        // A complete register write: value stored at (subaddress & 0x0F) of device.
        virtual void busWrite(uint8_t device, uint8_t subaddress, uint8_t value) = 0;
        // A malformed transfer ("STOP in byte", "address 8C", "no value", ...).
        virtual void busBad(const char* what) = 0;
    };

    explicit MoravelI2cBus(Listener& listener);

    void reset();  // bus idle with both lines high, both devices back to their power-on tables
    void setLines(bool scl, bool sda);

    // 0xFF for an address that is no device.
    uint8_t deviceRegister(uint8_t device, uint8_t subaddress) const;
    // A device that never acknowledges (a fault; kept through reset): it takes no byte, and its
    // transfers go unheard as those to an address nobody has.
    void setDeaf(uint8_t device, bool deaf);

private:
    enum class Phase { Idle, Bits, Ack, Ignore };
    void startCondition();
    void stopCondition();
    void clockRise();
    void byteReceived(uint8_t byte);
    bool midByte() const;
    uint8_t* registersOf(uint8_t device);

    Listener& listener_;
    bool scl_ = true;
    bool sda_ = true;
    Phase phase_ = Phase::Idle;
    int bitCount_ = 0;
    uint8_t shift_ = 0;
    int bytes_ = 0;  // complete bytes in this transfer
    uint8_t device_ = 0;
    uint8_t subaddress_ = 0;
    uint8_t decoder_[16] = {};
    uint8_t colour_[16] = {};
    bool decoderDeaf_ = false, colourDeaf_ = false;
};

}  // namespace devices
