// The screens for a benefit card at the reader's contact slot: the benefit
// screen ("BONUS E TAXI") with its log upload and load, and the master-card
// unload ("DESCARGA MESTRE").
#pragma once

#include <cstdint>

// True when a card in slot 4 powers on.
bool benefitCardPresent();

// The benefit screen, the idle loop's handler 19: opens the SAM and the
// user card, uploads the card's log, shows the balance and asks the host for
// a load.
uint8_t benefitCardScreen();

// A card in slot 4 that is not a transit card: a user card goes to the
// benefit screen, any other to the master-card unload. 1 when slot 4 is empty.
uint8_t benefitCardDispatch();

// The master-card unload, the idle loop's handler 18.
uint8_t masterCardUnload();
