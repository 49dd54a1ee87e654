// The benefit host transactions as the terminal has them while it is built
// without the host side of the benefit cards (host/benefit_transactions.cpp):
// no host to reach, result 1. Once that file is there this one is empty.
#if !__has_include("host/benefit_transactions.cpp")
#include "host/benefit_transactions.h"

uint8_t requestBenefitLoad(uint32_t, uint16_t, uint32_t, const uint8_t *, uint16_t) { return 1; }
uint8_t uploadUserLog() { return 1; }
uint8_t uploadMasterLog() { return 1; }
#endif
