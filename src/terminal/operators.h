// The operator menu: login, logout and the operations on operators' accounts.
// The host keeps the operators and decides; the terminal collects codes and
// passwords, packs one operator transaction and remembers only whether an
// operator is logged in.
//
// Operator request body: 30 bytes cleared to zero, of which the first n are
// sent. Byte 0 is the operation. Each field is six digits with a length byte
// of 6 two bytes before it.
//
//   op  item                 n   length byte : field
//   1   LOGIN DO USUARIO     23   3: user 5..10       13: password 15..20
//   2   LOGOUT DO USUARIO     1   -
//   3   CADASTRAR USUARIO    23   1: master 3..8      13: new user's password 15..20
//   4   ALTERAR SENHA        29   3: user 5..10       13: password 15..20  21: new 23..28
//   5   CANCELAR USUARIO     20   1: master 3..8       9: user 11..16
//   6   DESBLOQUEAR SENHA    28   1: master 3..8       9: user 11..16      19: new 21..26
//   7   DOWNLOAD              -   nothing is sent
#pragma once

#include <cstdint>

inline constexpr uint8_t kOperatorBodySize = 30;

// Runs one operation of the menu; writes the login state through loggedIn.
// 0 carried out; 1 cancelled (Esc), a password confirmation that differs, or
// refused by the host.
uint8_t operatorMenu(uint8_t *loggedIn);

// One operator transaction (sales/transactions.h) and, after a registration,
// the new user code shown until a key; 0 accepted, 1 otherwise.
uint8_t runOperatorTransactionScreen(const uint8_t *body, uint16_t length);
