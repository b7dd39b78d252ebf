/*
 * Computes MD5 digests. Update feeds input into 64-byte blocks, running Transform on each full
 * block and keeping a 64-bit count of the bits seen. Final pads the message, appends that count
 * and writes the four state words as 32 hex digits. Md5Hex does both steps for a single buffer.
 * Final feeds the padding through Update, so a digest object serves one message only.
 */
#include "core/Md5.h"

#include <cstring>

namespace {

constexpr uint32_t RotateLeft(uint32_t x, int n)
{
    // n is always between 4 and 23 here, so neither shift reaches 32.
    return (x << n) | (x >> (32 - n));
}

// Sine-derived constants, one per step.
constexpr uint32_t kT[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

constexpr int kShift[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21},
};

} // namespace

CMd5Digest::CMd5Digest()
    : buffer_{}, state_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476}
{
}

void CMd5Digest::Transform(const uint8_t block[64])
{
    uint32_t x[16];
    // Each 32-bit message word is read least significant byte first.
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[4 * i]) | (uint32_t(block[4 * i + 1]) << 8) |
               (uint32_t(block[4 * i + 2]) << 16) | (uint32_t(block[4 * i + 3]) << 24);

    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // There are four rounds of 16 steps, each with its own mixing function and word order;
        // e.g. step 17 uses (5*17+1)%16 = word 6, and step 33 uses (99+5)%16 = word 8.
        switch (i / 16) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        // The four registers rotate one place per step, so after 64 steps each has passed through
        // every role.
        const uint32_t next = b + RotateLeft(a + f + x[g] + kT[i], kShift[i / 16][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the running state rather than replacing it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void CMd5Digest::Update(const void* data, size_t length)
{
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // This is the byte offset inside the current block; e.g. after 70 bytes the count is 560 bits,
    // 560>>3 = 70, and 70 & 63 = 6.
    size_t index = (countLow_ >> 3) & 0x3F;

    // The message length in bits is a 64-bit number kept in two words.
    const uint32_t addLow = uint32_t(length << 3);
    countLow_ += addLow;
    if (countLow_ < addLow)
        ++countHigh_;
    // These are the bits of length*8 that do not fit in 32 bits; e.g. 2^29 bytes gives addLow 0
    // and adds 1 here.
    countHigh_ += uint32_t(uint64_t(length) >> 29);

    const size_t room = 64 - index;
    size_t i = 0;
    // The partly filled buffer is completed and hashed first, then whole blocks are hashed
    // straight from the input.
    if (length >= room) {
        std::memcpy(buffer_ + index, in, room);
        Transform(buffer_);
        for (i = room; i + 64 <= length; i += 64)
            Transform(in + i);
        index = 0;
    }
    // The remainder waits in the buffer for the next Update or Final.
    if (length > i)
        std::memcpy(buffer_ + index, in + i, length - i);
}

std::string CMd5Digest::Final()
{
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = uint8_t(countLow_ >> (8 * i));
        bits[i + 4] = uint8_t(countHigh_ >> (8 * i));
    }

    static const uint8_t kPadding[64] = {0x80};
    const size_t index = (countLow_ >> 3) & 0x3F;
    // The padding ends the message 8 bytes short of a block boundary; e.g. offset 60 needs 120-60
    // = 60 bytes, giving 120, then 8 count bytes make 128.
    const size_t padLength = index < 56 ? 56 - index : 120 - index;
    Update(kPadding, padLength);
    Update(bits, 8);

    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    // Each state word is written low byte first, so the text follows the digest's byte order.
    for (uint32_t word : state_) {
        for (int i = 0; i < 4; ++i) {
            const uint8_t byte = uint8_t(word >> (8 * i));
            text.push_back(kHex[byte >> 4]);
            text.push_back(kHex[byte & 0x0F]);
        }
    }
    return text;
}

std::string Md5Hex(const void* data, size_t length)
{
    CMd5Digest digest;
    digest.Update(data, length);
    return digest.Final();
}
