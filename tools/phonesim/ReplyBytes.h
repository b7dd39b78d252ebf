#pragma once
// Phone-data reply bodies as the phone writes them: big-endian numbers, UTF-16 texts after their
// length. Writers of particular records derive from it (ReplyBytes<Self>) so that calls chain.
#include <cstdint>
#include <string_view>
#include <vector>

#include "link/Protocol.h"

namespace phonesim {

template <class Self>
struct ReplyBytes {
    std::vector<uint8_t> b;
    Self& u8(uint8_t v) { b.push_back(v); return self(); }
    Self& u32(uint32_t v) { b.resize(b.size() + 4); proto::WriteBE32(&b[b.size() - 4], v); return self(); }
    Self& u64(uint64_t v) { b.resize(b.size() + 8); proto::WriteBE64(&b[b.size() - 8], v); return self(); }
    Self& text(std::u16string_view t)
    {
        u32(uint32_t(t.size()));
        for (char16_t c : t) {
            b.push_back(uint8_t(c >> 8));
            b.push_back(uint8_t(c));
        }
        return self();
    }
    Self& raw(const std::vector<uint8_t>& more) { b.insert(b.end(), more.begin(), more.end()); return self(); }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

} // namespace phonesim
