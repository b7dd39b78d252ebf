/*
 * Adapts VideoCodecCache to the VideoCodecSource interface. StartFilling reads the cache on a
 * background thread, and IsFilling reports that work through an atomic flag. Codecs turns the
 * cache's entries into choices, and the destructor joins the thread so it never outlives the
 * source.
 */
#include "app/CodecCacheSource.h"

#include "capture/VideoCodecCache.h"

CodecCacheSource::CodecCacheSource(VideoCodecCache& cache)
    : cache_(cache)
{
}

CodecCacheSource::~CodecCacheSource()
{
    if (filler_.joinable())
        filler_.join();
}

void CodecCacheSource::StartFilling()
{
    // The cache fills once for the program's life; one thread is enough to start it.
    if (filler_.joinable())
        return;
    // Set before the thread starts, so IsFilling is already true when StartFilling returns.
    filling_ = true;
    filler_ = std::thread([this] {
        cache_.Entries();
        filling_ = false;
    });
}

bool CodecCacheSource::IsFilling() const
{
    return filling_;
}

std::vector<VideoCodecChoice> CodecCacheSource::Codecs() const
{
    std::vector<VideoCodecChoice> choices;
    for (const VideoCodecEntry& entry : cache_.Entries())
        choices.push_back({entry.info.description, CodecIdText(entry.info), entry.configurable});
    return choices;
}

int CodecCacheSource::FindCodecIndex(const QString& idText) const
{
    return cache_.FindCodecIndex(idText);
}

std::optional<QByteArray> CodecCacheSource::Configure(int, const QByteArray&, QWidget*)
{
    // Every index and state gives nullopt.
    return std::nullopt;
}
