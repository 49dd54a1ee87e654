// The day's statements, of the terminal and of one operator: the terminal
// collects the date and the credentials, the host writes the report.
//
// Report request body (17 bytes sent for the terminal, 23 for an operator):
//
//   byte   content
//   0      kind: 34 terminal statement, 36 operator statement
//   1..3   day, month, two-digit year (binary numbers)
//   4..6   the same date again (the period's last day)
//   7      6, the master password's length;  8: 0
//   9..14  master password, six digits
//   15     36: 6, the user code's length; 34: 0;  16: 0
//   17..22 36: the user code, six digits, zero-filled on the left
#pragma once

#include <cstdint>

inline constexpr uint8_t kReportTerminalStatement = 34;
inline constexpr uint8_t kReportOperatorStatement = 36;
inline constexpr uint8_t kReportBodySize = 23;

// 0 when the host's report was received and printed; 1 when an entry was
// left with Esc; else the report query's own result.
uint8_t terminalStatement();
uint8_t operatorStatement();
