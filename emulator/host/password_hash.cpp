// Salted PBKDF2-HMAC-SHA256 password hashes as the emulated host stores and checks them.

#include "password_hash.h"

#include <nettle/memops.h>
#include <nettle/pbkdf2.h>

#include <cstdint>
#include <cstdio>
#include <sys/random.h>

namespace vmx::hostemu {

// Enough to make guessing six digits from a stolen database slow, few enough
// that a login stays instant.
static constexpr unsigned kIterations = 20000;
static constexpr size_t kSaltSize = 16;
static constexpr size_t kHashSize = 32;
static constexpr char kScheme[] = "pbkdf2-sha256";

// Each byte becomes two lower-case digits; the third place in the buffer is for snprintf's
// terminating zero.
static std::string hex(const uint8_t *bytes, size_t count) {
    std::string out;
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        out += digits;
    }
    return out;
}

// The inverse of hex. The exact length test comes first, so the loop reads only inside the text
// and a true result means all count bytes were filled: a 16-byte salt needs 32 characters.
static bool unhex(const std::string &text, uint8_t *bytes, size_t count) {
    if (text.size() != 2 * count) return false;
    for (size_t i = 0; i < count; ++i) {
        unsigned v = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &v) != 1) return false;
        bytes[i] = uint8_t(v);
    }
    return true;
}

static void derive(const std::string &password, unsigned iterations, const uint8_t *salt, uint8_t *hash) {
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t *>(password.data()), iterations,
                       kSaltSize, salt, kHashSize, hash);
}

std::string hashPassword(const std::string &password) {
    uint8_t salt[kSaltSize];
    // A failed or short read gives up with an empty text, so no hash is made from a partly filled
    // salt.
    if (getrandom(salt, sizeof salt, 0) != ssize_t(sizeof salt)) return {};
    uint8_t hash[kHashSize];
    derive(password, kIterations, salt, hash);
    // The iteration count travels with the hash, so texts stored earlier still verify after
    // kIterations changes.
    return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + hex(salt, kSaltSize) + "$" +
           hex(hash, kHashSize);
}

bool passwordMatches(const std::string &password, const std::string &stored) {
    const std::string prefix = std::string(kScheme) + "$";
    if (stored.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t iterationsEnd = stored.find('$', prefix.size());
    if (iterationsEnd == std::string::npos) return false;
    const size_t saltEnd = stored.find('$', iterationsEnd + 1);
    if (saltEnd == std::string::npos) return false;
    unsigned iterations = 0;
    char tail = 0;
    // The extra %c catches anything after the number: "20000" converts one item and passes,
    // "20000x" converts two and is refused. The upper bound keeps a damaged count from stalling a
    // login.
    if (std::sscanf(stored.substr(prefix.size(), iterationsEnd - prefix.size()).c_str(), "%u%c", &iterations,
                    &tail) != 1 ||
        iterations == 0 || iterations > 10000000)
        return false;
    uint8_t salt[kSaltSize], expected[kHashSize], actual[kHashSize];
    if (!unhex(stored.substr(iterationsEnd + 1, saltEnd - iterationsEnd - 1), salt, kSaltSize) ||
        !unhex(stored.substr(saltEnd + 1), expected, kHashSize))
        return false;
    derive(password, iterations, salt, actual);
    // memeql_sec takes the same time wherever the first difference lies, which a plain memcmp does
    // not promise.
    return memeql_sec(actual, expected, kHashSize) != 0;
}

}  // namespace vmx::hostemu
