#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// MD5 (RFC 1321) with the text form the program uses everywhere: 32 lower-case hex digits.
class CMd5Digest {
public:
    CMd5Digest();
    virtual ~CMd5Digest() = default;
    void Update(const void* data, size_t length);
    std::string Final();

private:
    void Transform(const uint8_t block[64]);
    uint8_t buffer_[64];
    uint32_t countLow_ = 0, countHigh_ = 0;
    uint32_t state_[4];
};

std::string Md5Hex(const void* data, size_t length);
