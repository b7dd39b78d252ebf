#pragma once
// What the video page needs of the video codec list: the codecs with their descriptions and id
// texts, whether the list is still being filled, and a codec's own configuration dialog. The shell
// hands one to the Settings dialog (tests hand a fake); without one the page shows an empty list.
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

class QWidget;

struct VideoCodecChoice {
    QString description;
    QString idText;  // the CodecIdText stored in AVI\Codec
    bool configurable = false;
};

class VideoCodecSource {
public:
    virtual ~VideoCodecSource() = default;
    // Starts filling the list on a thread of its own when it is empty and not being filled.
    virtual void StartFilling() = 0;
    virtual bool IsFilling() const = 0;
    virtual std::vector<VideoCodecChoice> Codecs() const = 0;
    // The index of the codec with this id text; 0 when none has it.
    virtual int FindCodecIndex(const QString& idText) const = 0;
    // Shows the codec's configuration dialog, starting from a saved state (empty: none); the
    // codec's new state, or nothing when it has no dialog or could not be opened.
    virtual std::optional<QByteArray> Configure(int index, const QByteArray& state, QWidget* parent) = 0;
};
