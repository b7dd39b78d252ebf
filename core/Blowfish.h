#pragma once
#include <cstddef>
#include <cstdint>

// Blowfish, 16 rounds, applied to buffers block by block without chaining (ECB). The two 32-bit
// halves of a block are read least significant byte first, as the phone does.
// A new cipher holds the standard initial tables (no key) so that it is always in a defined state.
class CBlowfishCipher {
public:
    CBlowfishCipher();
    void SetKey(const uint8_t* key, size_t length);       // length >= 1
    static size_t PaddedLength(size_t length);            // rounded up to a multiple of 8
    // Encrypts length bytes of input into output (may be the same buffer; must hold the padded
    // length). The last partial block is zero-padded. Returns the padded length.
    size_t EncryptBuffer(const uint8_t* input, uint8_t* output, size_t length);
    // Decrypts count bytes (whole blocks; a trailing partial block is left untouched).
    void DecryptBuffer(const uint8_t* input, uint8_t* output, size_t count);

    void EncryptBlock(uint32_t& left, uint32_t& right) const;
    void DecryptBlock(uint32_t& left, uint32_t& right) const;

private:
    uint32_t F(uint32_t x) const;
    uint32_t p_[18];
    uint32_t s_[4][256];
};
