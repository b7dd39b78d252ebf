/*
 * Builds the codec list and looks codecs up by their id text. EnumerateVideoCodecs always puts the
 * three built-in entries first and then appends what a provider reports, up to a capacity.
 * VideoCodecCache fills its list once, through a once_flag, the first time Entries is called.
 * Every lookup falls back to entry 0, so a name that matches nothing still yields a usable codec.
 * The free functions LoadCodecList and GetCodecInfo work on the one process-wide cache returned by
 * Global.
 */
#include "capture/VideoCodecCache.h"

int EnumerateVideoCodecs(VideoCompressorProvider* provider, std::vector<VideoCodecEntry>& entries, int capacity)
{
    entries.clear();
    struct Fixed { const char* description; uint32_t type; uint32_t handler; int driver; };
    static const Fixed fixed[] = {
        {"Uncompressed AVI", kFccVids, 0, kDriverUncompressed},
        {"Flash Screen Video FLV (YouTube)", kFccFlvY, 1, kDriverFlvY},
        {"Flash Screen Video FLV (Generic)", kFccFlvG, 2, kDriverFlvG},
    };
    for (const Fixed& f : fixed) {
        // The capacity is checked before each built-in entry, so a capacity below three cuts the
        // built-ins short and a capacity of 0 leaves the list empty.
        if (int(entries.size()) >= capacity)
            return int(entries.size());
        VideoCodecEntry e;
        e.info.fccType = f.type;
        e.info.fccHandler = f.handler;
        e.info.description = QString::fromLatin1(f.description);
        e.driverIndex = f.driver;
        entries.push_back(e);
    }
    if (!provider)
        return int(entries.size());
    // Provider positions are tried in turn until Info reports none or the list is full.
    for (int n = 0; int(entries.size()) < capacity; ++n) {
        VideoCodecInfo found;
        if (!provider->Info(n, found))
            break;
        VideoCodecEntry e;
        // A compressor that cannot describe itself is skipped without an entry. Later entries keep
        // their own position n, so driverIndex values can have gaps.
        if (!provider->Describe(found, e.info, e.configurable))
            continue;
        e.driverIndex = n;
        entries.push_back(e);
    }
    return int(entries.size());
}

QString CodecIdText(const VideoCodecInfo& info)
{
    QByteArray text;
    // The handler's bytes are taken low byte first, the same order MakeFourCC packs them.
    for (int i = 0; i < 4; ++i)
        text.append(char(info.fccHandler >> (8 * i)));
    text.append('-');
    text.append(QByteArray::number(qulonglong(info.version), 16));
    // Text after a zero byte in the handler is dropped, and that includes the version.
    const qsizetype end = text.indexOf('\0');
    if (end >= 0)
        text.truncate(end);
    return QString::fromLatin1(text);
}

QString FormatHexBytes(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QByteArray ParseHexBytes(const QString& text)
{
    auto digit = [](QChar c) -> int {
        const ushort u = c.unicode();
        if (u >= '0' && u <= '9') return u - '0';
        if (u >= 'a' && u <= 'f') return u - 'a' + 10;
        if (u >= 'A' && u <= 'F') return u - 'A' + 10;
        return -1;
    };
    // Only whole pairs are read, so an odd final digit is ignored. For example, "0a7" gives the
    // single byte 0x0a.
    QByteArray out(text.size() / 2, '\0');
    for (qsizetype i = 0; i < out.size(); ++i) {
        // A pair reads as "%x" reads: a leading digit is needed; a lone first digit still counts.
        const int hi = digit(text[2 * i]);
        const int lo = digit(text[2 * i + 1]);
        if (hi < 0)
            out[i] = 0;
        else
            out[i] = char(lo < 0 ? hi : (hi << 4 | lo));
    }
    return out;
}

const std::vector<VideoCodecEntry>& VideoCodecCache::Entries()
{
    std::call_once(filled_, [this] { EnumerateVideoCodecs(provider_, entries_, kCapacity); });
    return entries_;
}

int VideoCodecCache::FindCodecIndex(const QString& idText)
{
    const auto& entries = Entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (CodecIdText(entries[i].info) == idText)
            return int(i);
    // Entry 0 is there whenever the capacity is at least three, as kCapacity is, so GetCodecInfo
    // can index the result without a check.
    return 0;
}

const VideoCodecEntry& VideoCodecCache::GetCodecInfo(const QString& idText)
{
    return Entries()[size_t(FindCodecIndex(idText))];
}

VideoCodecCache& VideoCodecCache::Global()
{
    // No installed compressors on this platform: the built-in entries only.
    static VideoCodecCache cache(nullptr);
    return cache;
}

void LoadCodecList()
{
    // Only forces the fill, so that later lookups do not wait for it.
    VideoCodecCache::Global().Entries();
}

const VideoCodecEntry& GetCodecInfo(const QString& idText)
{
    return VideoCodecCache::Global().GetCodecInfo(idText);
}
