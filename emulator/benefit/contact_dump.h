// The text dump of a contact card: one item a line, '#' starts a comment.
//
//   kind user|sam|master
//   serial HEX16
//   atr HEX
//   answers-61xx 0|1
//   code DIGITS              (the access code; absent: the card takes no VERIFY)
//   tries N                  (VERIFY tries left, 0 to 3)
//   behaviour reflecting HEX16 | replaying   (absent: an honest card)
//   key DIR REF HEX32        (e.g. key 3F00 84 0123...)
//   file DIR ID transparent HEX
//   file DIR ID counter HEX
//   file DIR ID records WIDTH COUNT
//   record N HEX             (COUNT lines after their file, record 1 the newest)
//
// DIR and ID are four hexadecimal digits, REF two.
#pragma once

#include "contact_card.h"

#include <string>

namespace vmx::emu {

std::string formatContactDump(const ContactCard &card);
bool parseContactDump(const std::string &text, ContactCard &card, std::string *error);
bool loadContactDump(const std::string &path, ContactCard &card, std::string *error);
// Replaced whole (written beside it, then renamed).
bool saveContactDump(const std::string &path, const ContactCard &card);

}  // namespace vmx::emu
