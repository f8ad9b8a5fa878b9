// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t03_interrupts.h"

#include <cstdio>

#include "run/card_config.h"
#include "card/irq_probe.h"
#include "console/boxes.h"

namespace diagnostics {

harness::RetryCounter t03RetryCounter = harness::kRetryStart;

namespace {

constexpr int16_t kTestNumber = 3;

harness::StepTitle title{kTestNumber, 0, "Interrupts test"};

int16_t configuredIrq = 0;  // cardIrq on entry; the probe works on cardIrq

void lineText(int16_t step) {
    std::snprintf(harness::messageLine, sizeof harness::messageLine, " Testing interrupt %-2d ",
                  int(card::irqLineList[step]));
}

int16_t probeLine(int16_t step) {
    run::cardIrq = card::irqLineList[step];
    return card::probeInterrupt() == 0 ? 1 : 0;
}

void failureText(int16_t step) {
    harness::formatFailure(kTestNumber, uint8_t(card::irqLineList[step]), "Interrupt failed");
}

void saveLine() { configuredIrq = run::cardIrq; }

// The configured line selected again; with none configured there is nothing to select.
void restoreLine() {
    run::cardIrq = configuredIrq;
    if (card::irqLinePosition(configuredIrq) >= 0) card::probeInterrupt();
}

const harness::PassFailTest test{
    .title = title,
    .number = kTestNumber,
    .retries = &t03RetryCounter,
    .stepCount = card::irqLineCount,
    .pollKind = harness::PollKind::Timed,
    .pollTenths = 3,
    .titleStep = harness::TitleStep::fixed(1),
    .stepText = lineText,
    .check = probeLine,
    .failureText = failureText,
    .prepare = saveLine,
    .afterSteps = restoreLine,
    .clearsBanner = false,
    .reportsInLoop = true,
};

}  // namespace

// wait has no use: nothing is shown after a pass, and a failure waits failureWait.
console::ActionCode t03InterruptsTest(int16_t passes, int16_t wait) {
    return harness::runPassFail(test, passes, wait);
}

void resetT03State() {
    configuredIrq = 0;
    console::patchTestNumber(title, kTestNumber, 0);
}

constexpr harness::TestDescriptor t03Descriptor{
    .number = kTestNumber,
    .name = "Interrupts test",
    .bannerTitle = title,
    .passes = 2,
    .entry = t03InterruptsTest,
    .resetState = resetT03State,
    .retries = {&t03RetryCounter},
};

}  // namespace diagnostics
