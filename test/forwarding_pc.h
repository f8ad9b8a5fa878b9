// SPDX-License-Identifier: GPL-2.0-or-later
// A Pc that hands every call to another one: a test or fuzz target derives from it and overrides
// only the calls it watches or changes.
#pragma once

#include "platform/pc.h"

namespace testing_support {

// Passes each call on unchanged and returns the result as it came, so a derived class sees the
// traffic between a program and the machine behind it. It holds nothing but a reference to that
// machine, and two wrapped machines share no state. Calls are seen only when made through this
// object: what the machine calls on itself is dispatched on the machine and bypasses the overrides
// here.
class ForwardingPc : public platform::Pc {
public:
    // The machine is borrowed and must outlive the wrapper. To stack wrappers, pass the inner one
    // as a platform::Pc&; with a static type derived from ForwardingPc, overload resolution picks
    // the copy constructor instead.
    explicit ForwardingPc(platform::Pc& machine) : m_(machine) {}

    uint8_t inPort(uint16_t port) override { return m_.inPort(port); }
    void outPort(uint16_t port, uint8_t value) override { m_.outPort(port, value); }
    // Stays one word call and is not split into two outPort calls: 0x0F82 written to 0x2A0 never
    // shows up in an outPort override, so a port watcher needs both.
    void outPortWord(uint16_t port, uint16_t value) override { m_.outPortWord(port, value); }
    void disableInterrupts() override { m_.disableInterrupts(); }
    void enableInterrupts() override { m_.enableInterrupts(); }
    void runInstructions(uint32_t count) override { m_.runInstructions(count); }
    platform::PollResult countedPoll(const platform::CountedPoll& poll) override { return m_.countedPoll(poll); }
    uint8_t readByte(uint16_t segment, uint16_t offset) override { return m_.readByte(segment, offset); }
    uint16_t readWord(uint16_t segment, uint16_t offset) override { return m_.readWord(segment, offset); }
    void writeByte(uint16_t segment, uint16_t offset, uint8_t value) override { m_.writeByte(segment, offset, value); }
    void writeWord(uint16_t segment, uint16_t offset, uint16_t value) override { m_.writeWord(segment, offset, value); }
    // The caller's buffer goes straight through, so an override that alters what was read must do
    // so after forwarding.
    void readBlock(uint16_t segment, uint16_t offset, void* data, uint16_t count) override {
        m_.readBlock(segment, offset, data, count);
    }
    void writeBlock(uint16_t segment, uint16_t offset, const void* data, uint16_t count) override {
        m_.writeBlock(segment, offset, data, count);
    }
    // The const belongs to the signature; without it, override would not compile.
    uint16_t dataSegment() const override { return m_.dataSegment(); }
    void biosSetVideoMode(uint8_t mode) override { m_.biosSetVideoMode(mode); }
    void biosSetCursorShape(uint16_t shape) override { m_.biosSetCursorShape(shape); }
    void biosSetCursorPosition(uint8_t page, uint16_t position) override { m_.biosSetCursorPosition(page, position); }
    uint16_t biosGetCursorShape(uint8_t page) override { return m_.biosGetCursorShape(page); }
    void biosScrollUp(uint8_t lines, uint8_t attribute, uint16_t topLeft, uint16_t bottomRight) override {
        m_.biosScrollUp(lines, attribute, topLeft, bottomRight);
    }
    // The key is passed by reference, so m_ writes directly into the caller's variable.
    bool biosKeyStatus(uint16_t& key) override { return m_.biosKeyStatus(key); }
    uint16_t biosKeyRead() override { return m_.biosKeyRead(); }
    platform::RtcTime biosReadRtcTime() override { return m_.biosReadRtcTime(); }
    platform::RtcDate biosReadRtcDate() override { return m_.biosReadRtcDate(); }
    bool biosBlockMove(uint16_t wordCount, uint16_t tableSegment, uint16_t tableOffset) override {
        return m_.biosBlockMove(wordCount, tableSegment, tableOffset);
    }
    const char* dosGetEnvironment(const char* name) override { return m_.dosGetEnvironment(name); }
    int dosCreateFile(const char* name) override { return m_.dosCreateFile(name); }
    bool dosWriteFile(int handle, const void* data, uint16_t count) override {
        return m_.dosWriteFile(handle, data, count);
    }
    bool dosCloseFile(int handle) override { return m_.dosCloseFile(handle); }
    void dosWriteStdout(const char* data, size_t count) override { m_.dosWriteStdout(data, count); }
    void dosWriteStderr(const char* data, size_t count) override { m_.dosWriteStderr(data, count); }
    platform::InterruptHandler dosGetVector(uint8_t vector) override { return m_.dosGetVector(vector); }
    // The handler is handed on unwrapped. An override that substitutes its own must translate back
    // in dosGetVector, or a caller that saves and restores vectors gets the substitute.
    void dosSetVector(uint8_t vector, platform::InterruptHandler handler) override { m_.dosSetVector(vector, handler); }
    bool dosAllocate(uint16_t paragraphs, uint16_t& segment) override { return m_.dosAllocate(paragraphs, segment); }
    bool dosFree(uint16_t segment) override { return m_.dosFree(segment); }
    const char* hostSetting(const char* name) override { return m_.hostSetting(name); }
    platform::WallTime wallTime() override { return m_.wallTime(); }
    platform::MachineFacts machineFacts() override { return m_.machineFacts(); }
    void hostHandFile(const char* name, int fd) override { m_.hostHandFile(name, fd); }
    void setHousekeeping(platform::HousekeepingTask task, uint16_t periodSeconds) override {
        m_.setHousekeeping(task, periodSeconds);
    }

protected:
    // Overrides forward through this reference; calling the same method on this instead would
    // recurse.
    platform::Pc& m_;
};

}  // namespace testing_support
