// Stored studio presets come from the settings file, which people edit by hand: any text parses
// to a free slot or a preset whose numbers are within their limits, and a stored name reads back.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "capture/StudioPresets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<StudioPreset> p = ParsePreset(text)) {
        if (p->left < -1 || p->left > kPresetMaxFrameValue || p->mode < 1 || p->mode > 2 || p->threshold < 0 ||
            p->threshold > 0xFFFFFF || p->blendPixels < 0 || p->blendPixels > kPresetMaxBlend)
            __builtin_trap();
        if (StudioPresets::NameStorable(p->name)) {
            const std::optional<StudioPreset> back = ParsePreset(FormatPreset(*p));
            if (!back || back->name != p->name || back->left != p->left || back->pixelHistory != p->pixelHistory)
                __builtin_trap();
        }
    }
    (void)ReadHex(text);
    (void)ReadDecimal(text);
    return 0;
}
