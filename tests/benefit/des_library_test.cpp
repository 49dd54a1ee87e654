// The DES binding against the stand-in library loaded from beside the
// program: published known answers, the binding's CBC chaining, what a
// missing library or entry point leaves behind, and that a library of the
// name asked for is taken from nowhere but the program's folder.
#include "benefit/des_library.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

using Block = std::array<uint8_t, 8>;

std::vector<uint8_t> fromHex(const std::string &hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

Block blockOf(const std::vector<uint8_t> &bytes, size_t index)
{
    Block block{};
    std::memcpy(block.data(), bytes.data() + 8 * index, 8);
    return block;
}

const std::string nowIsTheTime = "Now is the time for all ";
const std::vector<uint8_t> plainBlocks(nowIsTheTime.begin(), nowIsTheTime.end());

class DesLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        selectDesLibraryForTests(nullptr);
    }
    void TearDown() override
    {
        selectDesLibraryForTests(nullptr);
    }
};

struct KnownAnswer {
    const char *name;
    uint32_t useTriple;
    const char *key;
    const char *plain;
    const char *cipher;
};

// Single DES: the classic vector (FIPS 81, ECB) and the NBS variable-plaintext
// entry. Triple DES with both halves equal is single DES; the two-key
// vectors are openssl's des-ede.
const KnownAnswer knownAnswers[] = {
    {"fips81 block 1", 0, "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"fips81 block 2", 0, "0123456789abcdef", "68652074696d6520", "6a271787ab8883f9"},
    {"fips81 block 3", 0, "0123456789abcdef", "666f7220616c6c20", "893d51ec4b563b53"},
    {"variable plaintext", 0, "0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"ede equal halves", 1, "0123456789abcdef0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"ede two keys 1", 1, "0123456789abcdef23456789abcdef01", "4e6f772069732074", "b7835779ee26acb7"},
    {"ede two keys 2", 1, "0123456789abcdef23456789abcdef01", "68652074696d6520", "5d2731a8d9b40162"},
    {"ede two keys 3", 1, "0123456789abcdef23456789abcdef01", "666f7220616c6c20", "3dd3fc69a08cc6d9"},
};

TEST_F(DesLibrary, KnownAnswersEncryptAndDecrypt)
{
    for (const KnownAnswer &answer : knownAnswers) {
        SCOPED_TRACE(answer.name);
        std::vector<uint8_t> key = fromHex(answer.key);
        Block plain = blockOf(fromHex(answer.plain), 0);
        Block expected = blockOf(fromHex(answer.cipher), 0);
        Block cipher{};
        ASSERT_EQ(0, desEncryptBlock(answer.useTriple, 0, key.data(), plain.data(), cipher.data()));
        EXPECT_EQ(expected, cipher);
        Block back{};
        ASSERT_EQ(0, desDecryptBlock(answer.useTriple, 0, key.data(), cipher.data(), back.data()));
        EXPECT_EQ(plain, back);
    }
}

// A run of chained encrypt calls, the output kept between them, is CBC with
// the output's first contents as the initial value.
std::vector<uint8_t> chainedEncrypt(uint32_t useTriple, const std::vector<uint8_t> &key, Block chaining)
{
    std::vector<uint8_t> cipher;
    for (size_t i = 0; i < plainBlocks.size() / 8; ++i) {
        Block plain = blockOf(plainBlocks, i);
        EXPECT_EQ(0, desEncryptBlock(useTriple, 1, key.data(), plain.data(), chaining.data()));
        cipher.insert(cipher.end(), chaining.begin(), chaining.end());
    }
    return cipher;
}

TEST_F(DesLibrary, ChainedEncryptIsCbc)
{
    std::vector<uint8_t> singleKey = fromHex("0123456789abcdef");
    // FIPS 81's CBC example, its initial value placed in the output.
    EXPECT_EQ(fromHex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"),
              chainedEncrypt(0, singleKey, blockOf(fromHex("1234567890abcdef"), 0)));
    // Zero initial value, as the cryptograms use it (openssl des-cbc / des-ede-cbc).
    EXPECT_EQ(fromHex("3fa40e8a984d48150b2e73f88dc5856a70a30640cc76dd8b"),
              chainedEncrypt(0, singleKey, Block{}));
    EXPECT_EQ(fromHex("b7835779ee26acb7c2f323d025e58b278b767e58910a00e0"),
              chainedEncrypt(1, fromHex("0123456789abcdef23456789abcdef01"), Block{}));
}

// The folder of this test program, with its '/'.
std::string programFolderText()
{
    char folder[1024];
    const size_t length = programFolder(folder, sizeof folder);
    return std::string(folder, length);
}

TEST_F(DesLibrary, LoadsOnceFromTheProgramsFolder)
{
    const std::string folder = programFolderText();
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ('/', folder.back());
    ASSERT_EQ(1, loadDesLibrary());
    void *first = dlopen((folder + "libstm4xw32.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, first);
    dlclose(first);
    EXPECT_EQ(1, loadDesLibrary());
}

// Every block call fails with a status and clears the output: a cipher
// block left from an earlier call must never pass a later comparison.
void expectEveryCallFails()
{
    std::vector<uint8_t> key = fromHex("0123456789abcdef23456789abcdef01");
    const Block input = blockOf(plainBlocks, 0);
    for (uint32_t chain : {0u, 1u}) {
        Block output;
        output.fill(0xA5);
        EXPECT_EQ(desLibraryUnavailable, desEncryptBlock(1, chain, key.data(), input.data(), output.data()));
        EXPECT_EQ(Block{}, output);
        output.fill(0xA5);
        EXPECT_EQ(desLibraryUnavailable, desDecryptBlock(1, chain, key.data(), input.data(), output.data()));
        EXPECT_EQ(Block{}, output);
    }
}

TEST_F(DesLibrary, MissingLibraryFailsEveryCall)
{
    selectDesLibraryForTests("libvmx-no-such-des.so");
    EXPECT_EQ(0, loadDesLibrary());
    expectEveryCallFails();
}

TEST_F(DesLibrary, MissingEntryPointFailsEveryCallAndClosesTheLibrary)
{
    selectDesLibraryForTests("libvmx-des-single-only.so");  // beside the program
    EXPECT_EQ(0, loadDesLibrary());
    expectEveryCallFails();
    // Each failed load closed what it opened.
    EXPECT_EQ(nullptr, dlopen(VMX_DES_SINGLE_ONLY, RTLD_NOW | RTLD_NOLOAD));
}

TEST_F(DesLibrary, ALibraryOnTheSearchPathButNotBesideTheProgramIsNeverLoaded)
{
    // The planted copy is a working DES library, found by its bare name
    // through this program's rpath: a loader that searched would take it.
    void *planted = dlopen("libvmx-planted-des.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, planted) << "the planted library is on the search path";
    dlclose(planted);
    ASSERT_EQ(nullptr, dlopen(VMX_PLANTED_DES, RTLD_NOW | RTLD_NOLOAD));

    for (const char *name : {"libvmx-planted-des.so", VMX_PLANTED_DES, "planted/libvmx-planted-des.so",
                             "../tests/planted/libvmx-planted-des.so"}) {
        SCOPED_TRACE(name);
        selectDesLibraryForTests(name);
        EXPECT_EQ(0, loadDesLibrary());
        expectEveryCallFails();
        EXPECT_EQ(nullptr, dlopen(VMX_PLANTED_DES, RTLD_NOW | RTLD_NOLOAD));
    }
}

TEST_F(DesLibrary, RecoversOnceTheLibraryIsThere)
{
    selectDesLibraryForTests("libvmx-no-such-des.so");
    expectEveryCallFails();
    selectDesLibraryForTests(nullptr);
    std::vector<uint8_t> key = fromHex("0123456789abcdef");
    Block plain = blockOf(plainBlocks, 0);
    Block cipher{};
    EXPECT_EQ(0, desEncryptBlock(0, 0, key.data(), plain.data(), cipher.data()));
    EXPECT_EQ(blockOf(fromHex("3fa40e8a984d4815"), 0), cipher);
}

}  // namespace
