/*
 * Wraps one libdeflate decompressor, made on the first Inflate and freed with the object, and maps
 * the result of each zlib decompress onto Ok, TooLarge or Corrupt.
 */
#include "link/UpdateInflater.h"

#include <libdeflate.h>

UpdateInflater::~UpdateInflater()
{
    if (decompressor_)
        libdeflate_free_decompressor(decompressor_);
}

UpdateInflater::Result UpdateInflater::Inflate(const uint8_t* in, size_t inLength, uint8_t* out, size_t capacity,
                                               size_t* size)
{
    *size = 0;
    // A failed allocation is reported as Corrupt, with *size left at 0; the next call tries to
    // allocate again.
    if (!decompressor_) {
        decompressor_ = libdeflate_alloc_decompressor();
        if (!decompressor_)
            return Result::Corrupt;
    }
    size_t written = 0;
    switch (libdeflate_zlib_decompress(decompressor_, in, inLength, out, capacity, &written)) {
    case LIBDEFLATE_SUCCESS:
        *size = written;
        return Result::Ok;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return Result::TooLarge;
    default:
        return Result::Corrupt;
    }
}
