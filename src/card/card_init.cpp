// SPDX-License-Identifier: GPL-2.0-or-later
#include "card/card_init.h"

#include "card/i2c.h"
#include "card/register_access.h"

namespace card {

// Sets the card up for the program and puts its mixer and display control back at the end.
// initialiseCard opens access, loads the main registers and the two bus devices, then saves the
// mixer levels here before changing two of them. restoreCard writes these levels back, so it needs
// initialiseCard first; otherwise it would write zeros.
uint8_t savedMixerLevels[mixerChannelCount] = {};

void loadBusDevices() {
    for (int sub = 0; sub < i2cDeviceRegisterCount; ++sub)
        i2cWriteRegister(i2cInputDevice, uint8_t(sub), deviceTable8A[sub]);
    for (int sub = 0; sub < i2cDeviceRegisterCount; ++sub)
        i2cWriteRegister(i2cColourDevice, uint8_t(sub), deviceTable88[sub]);
}

void initialiseCard() {
    enableCardPort();
    writeRegister(registerAccessEnable, accessEnabled);
    for (int index = 0; index < mainRegisterCount; ++index)
        writeRegister(uint8_t(index), defaultRegisterTable[index]);
    loadBusDevices();
    // Must run before the two writes below, or the program's own levels would be saved as the
    // original ones.
    for (int n = 0; n < mixerChannelCount; ++n) savedMixerLevels[n] = readMixer(mixerChannels[n]);
    writeMixer(mixerMaster, mixerMasterInitial);
    writeMixer(mixerLine, mixerLineInitial);
}

void restoreCard() {
    writeRegister(displayControl, displayControlAtExit);
    for (int n = 0; n < mixerChannelCount; ++n) writeMixer(mixerChannels[n], savedMixerLevels[n]);
}

void resetCardInitState() {
    for (uint8_t& level : savedMixerLevels) level = 0;
}

}  // namespace card
