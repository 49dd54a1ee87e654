// The screens for an SPTrans card at the reader: its balance, the recharge
// sale, and the handler that tells a transit card from any other.
#pragma once

#include <cstdint>

// Product keys, the key byte a handler passes to the screen.
inline constexpr uint8_t kProductKeyVt = 2;
inline constexpr uint8_t kProductKeyVc = ';';
inline constexpr uint8_t kProductKeyVe = '<';

// Reads the card's sectors (fetching its keys when none are held) and shows
// "Saldo VT:", "Saldo VC:" or "Saldo VE:" with the product's balance on
// line 1; the read's status.
uint8_t showTransitBalance(uint32_t serial, uint8_t productKey);

// The recharge screen; 0 after a recharge, else a non-zero status.
uint8_t transitCardScreen(uint8_t productKey);

// A card presented at the idle screen: a transit card whose keys the module
// gives goes to the transit pass recharge; one it refuses shows "CARTAO" /
// "INVALIDO". Without a transit card, a card in the contact slot goes to the
// benefit screens.
uint8_t cardDispatch();

// The idle loop's handlers 4, 5, 6 and 24.
uint8_t transitPassRecharge();
uint8_t commonPassRecharge();
uint8_t studentPassRecharge();
uint8_t cardPresented();
