/*
 * Checks CBlowfishCipher against published Blowfish test vectors and against its own buffer rules.
 * FromHex turns the hex tables into bytes. The buffer tests pass them through SwapHalves because
 * EncryptBuffer and DecryptBuffer read each 4-byte half least significant byte first, while
 * EncryptBlock and DecryptBlock take the halves as numbers. The remaining tests pin down zero
 * padding to 8-byte blocks, independent encryption of each block, the behaviour of unkeyed and
 * rekeyed ciphers, and that decryption leaves a trailing partial block alone.
 */
#include "core/Blowfish.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte; a final odd digit is ignored because the loop needs a full pair.
Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The published vectors read each half most significant byte first; this cipher reads it least
// significant byte first, so the bytes of each 4-byte half are reversed.
Bytes SwapHalves(Bytes block)
{
    for (size_t i = 0; i + 4 <= block.size(); i += 4) {
        std::swap(block[i], block[i + 3]);
        std::swap(block[i + 1], block[i + 2]);
    }
    return block;
}

// Returns the keyed cipher by value, so each test works on its own copy of the key schedule.
CBlowfishCipher Keyed(const Bytes& key)
{
    CBlowfishCipher cipher;
    cipher.SetKey(key.data(), key.size());
    return cipher;
}

Bytes TextBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

struct EcbCase {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Each vector is encrypted in place, which must report one 8-byte block and match the cipher text,
// then decrypted back to the plain text with the same cipher.
TEST(BlowfishTest, PublishedEcbVectors)
{
    const EcbCase cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
        {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
        {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
        {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
        {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
        {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
        {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
        {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
        {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
        {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
        {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
        {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
        {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
        {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
        {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
        {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
        {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
        {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
        {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
        {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
        {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
        {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
        {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
        {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
        {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
    };
    for (const EcbCase& c : cases) {
        SCOPED_TRACE(std::string("key ") + c.key + " plain " + c.plain);
        CBlowfishCipher cipher = Keyed(FromHex(c.key));
        const Bytes plain = SwapHalves(FromHex(c.plain));
        const Bytes expected = SwapHalves(FromHex(c.cipher));

        Bytes block = plain;
        EXPECT_EQ(cipher.EncryptBuffer(block.data(), block.data(), block.size()), 8u);
        EXPECT_EQ(block, expected);
        cipher.DecryptBuffer(block.data(), block.data(), block.size());
        EXPECT_EQ(block, plain);
    }
}

// Keys of every length from 1 to 24 bytes, so the key bytes wrap at every offset.
TEST(BlowfishTest, PublishedVariableKeyLengthVectors)
{
    // Lengths 1 to 24 take prefixes of this key, so expected[n − 1] belongs to the first n bytes.
    const Bytes fullKey = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    const char* const expected[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
        "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
        "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
        "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
        "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    for (size_t length = 1; length <= fullKey.size(); ++length) {
        SCOPED_TRACE("key length " + std::to_string(length));
        CBlowfishCipher cipher;
        cipher.SetKey(fullKey.data(), length);
        // Block form: halves as numbers, no byte order involved.
        uint32_t left = 0xFEDCBA98, right = 0x76543210;
        cipher.EncryptBlock(left, right);
        const Bytes out = FromHex(expected[length - 1]);
        // The published output is read most significant byte first, so bytes 0 to 3 build left and
        // bytes 4 to 7 build right, in that order.
        EXPECT_EQ(left, uint32_t(out[0]) << 24 | out[1] << 16 | out[2] << 8 | out[3]);
        EXPECT_EQ(right, uint32_t(out[4]) << 24 | out[5] << 16 | out[6] << 8 | out[7]);
        cipher.DecryptBlock(left, right);
        EXPECT_EQ(left, 0xFEDCBA98u);
        EXPECT_EQ(right, 0x76543210u);
    }
}

// PaddedLength rounds up to the next multiple of 8 and keeps 0 as 0: 1001 becomes 1008, while 1000
// is already whole blocks.
TEST(BlowfishTest, PaddedLengthRoundsUpToWholeBlocks)
{
    const struct {
        size_t length;
        size_t padded;
    } cases[] = {{0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {15, 16}, {16, 16}, {17, 24}, {1000, 1000}, {1001, 1008}};
    for (const auto& c : cases)
        EXPECT_EQ(CBlowfishCipher::PaddedLength(c.length), c.padded) << "length " << c.length;
}

TEST(BlowfishTest, PartialLastBlockIsZeroPaddedInPlaceAndIntoSeparateBuffer)
{
    // Both ciphers below start as copies of this one, so their outputs can be compared.
    const CBlowfishCipher proto = Keyed(TextBytes("secret key"));
    const Bytes text = TextBytes("The quick brown fox");  // 19 bytes: two whole blocks and three bytes
    const size_t padded = 24;
    // Placed one byte past the padded end; its survival shows encryption writes no further than 24
    // bytes.
    const uint8_t guard = 0xA5;

    // In place: the bytes after the text hold leftovers that must not leak into the cipher text.
    CBlowfishCipher inPlace = proto;
    Bytes work = text;
    work.resize(padded, 0xEE);
    work.push_back(guard);
    EXPECT_EQ(inPlace.EncryptBuffer(work.data(), work.data(), text.size()), padded);
    EXPECT_EQ(work[padded], guard);

    CBlowfishCipher separate = proto;
    Bytes out(padded + 1, guard);
    EXPECT_EQ(separate.EncryptBuffer(text.data(), out.data(), text.size()), padded);
    // This must match the in-place result, where 0xEE followed the text, so the padding cannot
    // come from the bytes past the input. The comparison also covers the guard byte at index 24.
    EXPECT_EQ(out, work);

    // The padding plain text is zeros.
    Bytes plain(padded);
    separate.DecryptBuffer(out.data(), plain.data(), padded);
    Bytes expected = text;
    expected.resize(padded, 0);
    EXPECT_EQ(plain, expected);
}

// A zero length returns 0 and leaves every byte of the output at 0x3C.
TEST(BlowfishTest, EmptyInputWritesNothing)
{
    CBlowfishCipher cipher = Keyed(TextBytes("k"));
    const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes out(8, 0x3C);
    EXPECT_EQ(cipher.EncryptBuffer(in, out.data(), 0), 0u);
    EXPECT_EQ(out, Bytes(8, 0x3C));
}

// Three equal 8-byte blocks give three equal cipher blocks, so there is no chaining between
// blocks. The first check rules out a cipher that leaves the data unchanged.
TEST(BlowfishTest, BlocksAreEncryptedIndependently)
{
    CBlowfishCipher cipher = Keyed(TextBytes("independent"));
    Bytes data = TextBytes("ABCDEFGHABCDEFGHABCDEFGH");
    cipher.EncryptBuffer(data.data(), data.data(), data.size());
    EXPECT_NE(Bytes(data.begin(), data.begin() + 8), TextBytes("ABCDEFGH"));
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 8), Bytes(data.begin() + 8, data.begin() + 16));
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 8), Bytes(data.begin() + 16, data.end()));
}

// Lengths 0 to 33 cover empty input, whole blocks and every partial remainder. Decrypting the
// padded length returns the input followed by zeros up to the next block.
TEST(BlowfishTest, EncryptThenDecryptGivesInputAndZeroPadding)
{
    CBlowfishCipher cipher = Keyed(TextBytes("round trip key"));
    for (size_t length = 0; length <= 33; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        Bytes input(length);
        for (size_t i = 0; i < length; ++i)
            input[i] = uint8_t(0xF0 - 7 * i);
        const size_t padded = CBlowfishCipher::PaddedLength(length);
        Bytes buffer(padded);
        ASSERT_EQ(cipher.EncryptBuffer(input.data(), buffer.data(), length), padded);
        cipher.DecryptBuffer(buffer.data(), buffer.data(), padded);
        Bytes expected = input;
        expected.resize(padded, 0);
        EXPECT_EQ(buffer, expected);
    }
}

// Thirteen bytes are one block and five more. Only the first 8 are decrypted. The last 5 are not
// written to a separate output, which keeps its 0x5A, and are not changed in place.
TEST(BlowfishTest, DecryptLeavesTrailingPartialBlockUntouched)
{
    CBlowfishCipher cipher = Keyed(TextBytes("partial"));
    const Bytes input = TextBytes("0123456789abc");  // one block and five bytes

    Bytes out(input.size(), 0x5A);
    cipher.DecryptBuffer(input.data(), out.data(), input.size());
    EXPECT_NE(Bytes(out.begin(), out.begin() + 8), Bytes(input.begin(), input.begin() + 8));
    EXPECT_EQ(Bytes(out.begin() + 8, out.end()), Bytes(5, 0x5A));

    Bytes inPlace = input;
    cipher.DecryptBuffer(inPlace.data(), inPlace.data(), inPlace.size());
    EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + 8), Bytes(out.begin(), out.begin() + 8));
    EXPECT_EQ(Bytes(inPlace.begin() + 8, inPlace.end()), Bytes(input.begin() + 8, input.end()));
}

// Two ciphers that were never keyed give the same output for the same input, and that output
// differs from the input. Even without SetKey the cipher transforms data, the same way each time.
TEST(BlowfishTest, UnkeyedCipherIsDeterministic)
{
    const Bytes input = TextBytes("unkeyed!data....");
    CBlowfishCipher first, second;
    Bytes a(input.size()), b(input.size());
    first.DecryptBuffer(input.data(), a.data(), input.size());
    second.DecryptBuffer(input.data(), b.data(), input.size());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, input);
}

// Encrypting under key A and then calling SetKey with key B must match a cipher keyed only with B,
// so nothing of A's schedule remains. The last check shows the new key really changed the output.
TEST(BlowfishTest, RekeyingReplacesTheWholeSchedule)
{
    const Bytes keyA = TextBytes("first key"), keyB = TextBytes("second");
    const Bytes input = TextBytes("sixteen byte msg");

    CBlowfishCipher rekeyed = Keyed(keyA);
    Bytes underA(input.size());
    rekeyed.EncryptBuffer(input.data(), underA.data(), input.size());
    rekeyed.SetKey(keyB.data(), keyB.size());

    CBlowfishCipher fresh = Keyed(keyB);
    Bytes viaRekeyed(input.size()), viaFresh(input.size());
    rekeyed.EncryptBuffer(input.data(), viaRekeyed.data(), input.size());
    fresh.EncryptBuffer(input.data(), viaFresh.data(), input.size());
    EXPECT_EQ(viaRekeyed, viaFresh);
    EXPECT_NE(viaRekeyed, underA);
}

} // namespace
