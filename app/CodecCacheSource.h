#pragma once
// The video page's view of the program's codec list (the VideoCodecCache the recorder and the
// writers read): the shell builds one and hands it to the Settings dialog, so what the user picks
// there is what the next recording uses.
#include <atomic>
#include <thread>

#include "settings/VideoCodecSource.h"

class VideoCodecCache;

class CodecCacheSource final : public VideoCodecSource {
public:
    // The cache is not owned and outlives this source.
    explicit CodecCacheSource(VideoCodecCache& cache);
    ~CodecCacheSource() override;
    CodecCacheSource(const CodecCacheSource&) = delete;
    CodecCacheSource& operator=(const CodecCacheSource&) = delete;

    void StartFilling() override;
    bool IsFilling() const override;
    std::vector<VideoCodecChoice> Codecs() const override;
    int FindCodecIndex(const QString& idText) const override;
    // This platform installs no compressors, so no codec of the list has a dialog of its own.
    std::optional<QByteArray> Configure(int index, const QByteArray& state, QWidget* parent) override;

private:
    VideoCodecCache& cache_;
    std::thread filler_;
    std::atomic<bool> filling_{false};
};
