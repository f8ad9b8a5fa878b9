// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t06_vsync_interrupts.h"

#include <cstdio>

#include "run/card_config.h"
#include "card/irq_probe.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/boxes.h"
#include "console/screen.h"
#include "harness/group.h"
#include "platform/pc.h"

namespace diagnostics {

using console::ActionCode;
using console::ActionNone;

// Checks that the vertical sync of a chosen field raises the card's interrupt. vsyncInterruptTest
// hooks its own handler on the configured line, then in each pass clears this flag and waits for
// the handler to set it. The flag and hookedLine are shared between the handler and the main code,
// hence volatile. Hooking and unhooking work as a pair through the hook record, which holds the
// old vector and PIC mask in between. Both menu entries run the same sub-test, told apart by the
// index.
volatile int16_t vsyncSeen = 0;
harness::RetryCounter t06RetryCounter = harness::kRetryStart;

namespace {

constexpr int16_t kTestNumber = 6;

constexpr harness::StepTitle kInitialTitle{kTestNumber, 1, "Even VSync Intr"};
harness::StepTitle title = kInitialTitle;

constexpr char kProgressText[] = " Testing:            ";
// " Testing:" fills columns 0 to 8 and a blank follows, so the ten cells take columns 10 to 19.
constexpr int kFirstCell = 10;
constexpr int kCellCount = 10;

// Register 0x82's bit for each line of card::irqLineList.
constexpr uint8_t kIrqSelectBits[card::irqLineCount] = {card::irqSelectIrq5, card::irqSelectIrq10,
                                                       card::irqSelectIrq11, card::irqSelectIrq12};

// Kept from hooking to unhooking; line is also the handler's, for the slave's end-of-interrupt.
struct HookState {
    // Guards both directions: a second hook and an unhook without a hook do nothing.
    bool hooked = false;
    platform::InterruptHandler previousVector = nullptr;
    uint8_t vector = 0;
    uint16_t maskPort = 0;
    uint8_t maskBit = 0;
    uint8_t previousMask = 0;
};
HookState hook;
volatile int16_t hookedLine = 0;

bool oddField(int16_t index) { return index == 1; }
const char* fieldWord(int16_t index) { return oddField(index) ? "Odd" : "Even"; }

// Waits for the handler's flag or a key (left in the buffer); false when neither came.
bool waitForSync() {
    platform::CountedPoll poll;
    poll.source = platform::CountedPoll::Source::Flag;
    poll.flag = &vsyncSeen;
    poll.test = platform::CountedPoll::Test::NotEqual;
    poll.expected = 0;
    poll.bound = vsyncPollLimit;
    poll.keyboard = platform::KeyboardLook::Yes;
    // A key counts as true as well, so the caller has to look at vsyncSeen to know whether the
    // interrupt came.
    return platform::pc().countedPoll(poll).stop != platform::PollStop::Bound;
}

}  // namespace

void vsyncInterruptHandler() {
    platform::Pc& pc = platform::pc();
    vsyncSeen = 1;
    if (hookedLine >= 8) pc.outPort(card::slavePicCommand, card::endOfInterrupt);
    pc.outPort(card::masterPicCommand, card::endOfInterrupt);
    card::acknowledgeSyncInterrupt();
}

void hookVsyncInterrupt(uint8_t fieldEnable) {
    const int16_t line = run::cardIrq;
    const int position = card::irqLinePosition(line);
    // Hooking twice would save this test's own handler as the previous vector, and the original
    // would be lost.
    if (position < 0 || hook.hooked) return;

    platform::Pc& pc = platform::pc();
    card::writeRegister(card::irqSelect, kIrqSelectBits[position]);
    card::writeRegister(card::syncControl, fieldEnable);

    hook.maskBit = card::picMaskBit(line);
    hook.vector = card::irqVector(line);
    hook.maskPort = card::picMaskPort(line);
    // Set before the vector is taken over, because the handler reads it to choose the PICs.
    hookedLine = line;

    hook.previousVector = pc.dosGetVector(hook.vector);
    pc.dosSetVector(hook.vector, vsyncInterruptHandler);
    hook.previousMask = pc.inPort(hook.maskPort);
    // Clears this line's bit and keeps the others: a mask of 0xBC with line bit 0x04 becomes 0xB8.
    // The vector is already in place when the line opens.
    pc.outPort(hook.maskPort, uint8_t(hook.previousMask & ~hook.maskBit));
    hook.hooked = true;
}

void unhookVsyncInterrupt() {
    if (!hook.hooked) return;
    platform::Pc& pc = platform::pc();
    // Read back first so that clearing the field enables leaves the register's other bits as they
    // are.
    const uint8_t sync = card::readRegister(card::syncControl);
    card::writeRegister(card::syncControl, uint8_t(sync & ~card::syncControlIrqEnables));
    // Mask first, so nothing reaches the vector while it is handed back.
    pc.outPort(hook.maskPort, hook.previousMask);
    pc.dosSetVector(hook.vector, hook.previousVector);
    // Clears hooked too, which lets the next run hook again.
    hook = HookState{};
}

ActionCode vsyncInterruptTest(int16_t passes, int16_t wait, int16_t index) {
    (void)wait;
    // Any index other than 1 selects the even field. The step in the title is field + 1.
    const int16_t field = oddField(index) ? 1 : 0;

    console::showKeyLegend(console::LegendRunning);
    std::snprintf(harness::messageLine, sizeof harness::messageLine, "%s", kProgressText);
    char name[harness::StepTitle::kSize];
    std::snprintf(name, sizeof name, "%s VSync Intr", fieldWord(field));
    title = harness::StepTitle(kTestNumber, int16_t(field + 1), name);
    console::showBanner(title, harness::messageLine, console::AttrBannerText);

    // Without a line the card can use there is nothing to hook, and no interrupt can come.
    const bool usableLine = card::irqLinePosition(run::cardIrq) >= 0;
    if (usableLine) hookVsyncInterrupt(field == 1 ? vsyncOddField : vsyncEvenField);

    int cell = 0;
    char mark = '*';
    // An unusable line is a failure from the start: the loop is skipped and the report carries
    // detail 0 instead of a line number.
    bool failed = !usableLine;
    ActionCode action = ActionNone;
    for (; usableLine && passes > 0; --passes) {
        // Cleared in every pass, so an interrupt from an earlier pass cannot satisfy this wait.
        vsyncSeen = 0;
        if (!waitForSync()) {
            failed = true;
            break;
        }
        // A key that ended the wait leaves the cells alone; the poll below takes it.
        if (vsyncSeen != 0) {
            harness::messageLine[kFirstCell + cell] = mark;
            console::showBanner(title, harness::messageLine, console::AttrBannerText);
            // After the tenth cell the mark changes: passes 1 to 10 draw stars, 11 to 20 blank
            // them again.
            if (++cell == kCellCount) {
                cell = 0;
                mark = mark == '*' ? ' ' : '*';
            }
        }
        action = harness::stepPoll(harness::PollKind::Immediate, 0);
        if (harness::pollStops(action)) break;
    }
    // The vector and the mask go back before a failure is reported, and also when a key ended the
    // loop.
    if (usableLine) unhookVsyncInterrupt();

    if (failed) {
        harness::stampFailure();
        char message[40];
        std::snprintf(message, sizeof message, "%s Sync Interrupt failed", fieldWord(field));
        const uint8_t detail = usableLine ? uint8_t(run::cardIrq) : 0;
        harness::formatFailure(kTestNumber, detail, message);
        // Under the sub-test's own title, in the banner's attribute.
        action = harness::reportFailureUnderTitle(title, console::AttrBannerText, t06RetryCounter);
    }
    harness::clearBanner();
    // Writes the whole register to 0, where unhooking cleared just the field enables; this also
    // runs when no line was usable.
    card::writeRegister(card::syncControl, 0x00);
    return harness::applyRetryRule(t06RetryCounter, failed, action);
}

namespace {

const char* const groupEntries[] = {" Test even VSync intr   ", " Test odd VSync intr    ", nullptr};
const harness::SubTestEntry groupSubTests[] = {vsyncInterruptTest, vsyncInterruptTest};
constexpr harness::MenuTitle kGroupTitle{kTestNumber, "VSync Interrupts"};
const harness::GroupMenu group{kGroupTitle, groupEntries, groupSubTests, 2};

}  // namespace

ActionCode t06VsyncInterruptsTest(int16_t passes, int16_t wait) {
    return harness::groupEntry(group, passes, wait);
}

// Forgets the hook record without giving back the vector or the mask, so it must not run while the
// interrupt is hooked.
void resetT06State() {
    vsyncSeen = 0;
    hook = HookState{};
    hookedLine = 0;
    title = kInitialTitle;
}

// 160 passes fill and blank the ten cells eight times, so a full run ends with an empty bar.
constexpr harness::TestDescriptor t06Descriptor{
    .number = kTestNumber,
    .name = "Video Sync Intr",
    .bannerTitle = kGroupTitle,
    .passes = 160,
    .entry = t06VsyncInterruptsTest,
    .resetState = resetT06State,
    .retries = {&t06RetryCounter},
    .group = &group,
};

}  // namespace diagnostics
