#pragma once
// Inflates one whole piece of zlib data in one call (a compressed screen update, a kept video
// frame): the piece is in memory when it is decoded, so no stream state is kept between calls.
// Made once per link or render; an inflate allocates nothing.
#include <cstddef>
#include <cstdint>

struct libdeflate_decompressor;

class UpdateInflater {
public:
    enum class Result {
        Ok,        // *size bytes were written
        TooLarge,  // the data is sound so far but inflates past the capacity
        Corrupt,   // not a whole zlib stream (bad header, data or checksum, or cut short)
    };

    UpdateInflater() = default;
    ~UpdateInflater();
    UpdateInflater(const UpdateInflater&) = delete;
    UpdateInflater& operator=(const UpdateInflater&) = delete;

    // Bytes after the end of the zlib stream are ignored, as zlib's own inflate does.
    Result Inflate(const uint8_t* in, size_t inLength, uint8_t* out, size_t capacity, size_t* size);

private:
    libdeflate_decompressor* decompressor_ = nullptr;
};
