/*
 * Checks MD5 hex digests against fixed expected strings. Md5Hex hashes a whole buffer in one call,
 * while CMd5Digest takes the same bytes through any number of Update calls and returns the hex
 * string from Final. The cases cover short text, lengths around the 64-byte block edge, and 1280
 * bytes of binary data that include zero bytes. The chunked test takes its expected value from
 * Md5Hex, so it shows only that the two paths agree.
 */
#include "core/Md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DigestCase {
    const char* input;
    const char* digest;
};

// Passes a pointer and a size rather than a C string, so the empty input hashes zero bytes.
std::string DigestOf(const std::string& text)
{
    return Md5Hex(text.data(), text.size());
}

TEST(Md5Test, Rfc1321Suite)
{
    const DigestCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const DigestCase& c : cases)
        EXPECT_EQ(DigestOf(c.input), c.digest) << "input \"" << c.input << "\"";
}

// Lengths around the point where the length field no longer fits in the last block.
TEST(Md5Test, PaddingBoundaries)
{
    struct LengthCase {
        size_t length;
        const char* digest;
    };
    const LengthCase cases[] = {
        {55, "0d7ae056b2f015cd7dc67494efd658f1"},
        {56, "31fcfb5165169eb55898e7e4cf34d19a"},
        {57, "fd62afaf3aa1e2a52882cb464f5ccc4d"},
        {63, "1b30c0670c15e7da3c2ba7bce77ebe99"},
        {64, "a2eaf6295c32adc403865fd96a2f182b"},
        {65, "eba2cce0ca8df47e62414a736b3105a2"},
    };
    for (const LengthCase& c : cases) {
        std::string text;
        // The text cycles through a to z, so length 57 is the alphabet twice followed by abcde.
        // MD5 padding adds one 0x80 byte and an 8-byte length, and these fit in the data's last
        // 64-byte block only while that block holds at most 55 bytes. So length 55 hashes as one
        // block and 56 needs two.
        for (size_t i = 0; i < c.length; ++i)
            text.push_back(char('a' + i % 26));
        EXPECT_EQ(DigestOf(text), c.digest) << "length " << c.length;
    }
}

// 0x00..0xFF repeated five times: binary data with zero bytes, spanning many blocks.
std::vector<uint8_t> BinaryData()
{
    std::vector<uint8_t> data;
    for (int round = 0; round < 5; ++round)
        for (int b = 0; b < 256; ++b)
            data.push_back(uint8_t(b));
    return data;
}

TEST(Md5Test, BinaryDataOneShot)
{
    const std::vector<uint8_t> data = BinaryData();
    EXPECT_EQ(Md5Hex(data.data(), data.size()), "82829f1f3f2bb0f18b25f278e5bba8bd");
}

TEST(Md5Test, ChunkedUpdatesMatchOneShot)
{
    const std::vector<uint8_t> data = BinaryData();
    const std::string expected = Md5Hex(data.data(), data.size());
    const std::vector<std::vector<size_t>> splits = {
        {1, 63, 1, 127, 3},
        {55, 1, 8, 0, 65, 200},
        {7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71},
        {64, 64, 64, 0, 1},
    };
    for (const std::vector<size_t>& sizes : splits) {
        CMd5Digest digest;
        size_t pos = 0;
        for (size_t size : sizes) {
            digest.Update(data.data() + pos, size);
            pos += size;
        }
        // Feeds the rest of the data, which is 1280 minus the split's sum (1280 − 195 = 1085 for
        // the first split). The zero-size chunks in the lists must leave the digest unchanged.
        digest.Update(data.data() + pos, data.size() - pos);
        EXPECT_EQ(digest.Final(), expected) << "first chunk " << sizes.front();
    }
}

} // namespace
