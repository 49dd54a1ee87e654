// Passwords as the host keeps them: never the digits themselves, only a
// salted PBKDF2-HMAC-SHA256 of them, as one text:
//   pbkdf2-sha256$ITERATIONS$SALT$HASH   (salt 16 and hash 32 bytes, in hex)
#pragma once

#include <string>

namespace vmx::hostemu {

// A fresh random salt each time; an empty text when no randomness could be had.
std::string hashPassword(const std::string &password);
// True when password is the one the stored text was made from. A text that
// is not of the form above matches nothing.
bool passwordMatches(const std::string &password, const std::string &stored);

}  // namespace vmx::hostemu
