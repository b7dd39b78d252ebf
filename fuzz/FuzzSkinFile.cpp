// Skin files and their pictures come from wherever the user got the skin. Text input runs
// through the reader (with a fixed picture for every name) and the writer; input that starts like
// a PNG or BMP runs through the picture decoders and the pixel work done on loaded pictures.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "screen/SkinCompose.h"
#include "screen/SkinFile.h"

namespace {

const SkinImage& FixedPicture()
{
    static const SkinImage picture = [] {
        SkinImage p = *SkinImage::Blank(64, 96);
        for (size_t i = 0; i < p.pixels.size(); ++i)
            p.pixels[i] = uint32_t(i * 2654435761u);
        return p;
    }();
    return picture;
}

void FuzzPicture(const uint8_t* data, size_t size)
{
    for (SkinPictureFormat f : {SkinPictureFormat::Png, SkinPictureFormat::Bmp}) {
        std::optional<SkinImage> picture = DecodeSkinPicture(data, size, f);
        if (!picture || picture->pixels.size() > 512 * 512)
            continue;
        const SkinImage pre = PremultiplyPicture(*picture);
        RotatePicture(pre, true);
        BuildColorRegions(*picture, {0x000000, 0xFFFFFF, 0x0000FF});
        CreateRegionFromBitmap(*picture, 0x563412, 0, false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if ((size >= 2 && data[0] == 'B' && data[1] == 'M') || (size >= 8 && std::memcmp(data, "\x89PNG", 4) == 0)) {
        FuzzPicture(data, size);
        return 0;
    }
    const std::string text = SkinTextFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    const SkinModel model = ParseSkin(text, [](const std::string& name) -> std::optional<SkinImage> {
        if (!name.empty() && name[0] == '!')
            return std::nullopt;  // a picture that does not load
        return FixedPicture();
    });
    const std::string written = WriteSkinText(model);
    ParseSkin(SkinTextFromBytes(written), [](const std::string&) { return std::optional<SkinImage>(FixedPicture()); });
    for (const SkinLayout& layout : model.layouts) {
        if (!layout.picture || layout.premultiplied.size() != layout.picture->pixels.size())
            continue;
        std::vector<uint32_t> frame(size_t(std::max(0, layout.screenWidth)) * size_t(std::max(0, layout.screenHeight)),
                                    0x00FF00u);
        std::vector<uint32_t> out(layout.premultiplied.size());
        ComposeLayered(layout.premultiplied.data(), layout.picture->width, layout.picture->height, layout.screenX,
                       layout.screenY, layout.screenWidth, layout.screenHeight, frame.data(), out.data());
        for (const SkinKey& key : layout.keys)
            key.Contains(layout.screenX, layout.screenY);
    }
    return 0;
}
