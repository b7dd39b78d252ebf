#include "capture/BackgroundSkin.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include <QDir>
#include <QFile>

#include "capture/VideoFrameComposer.h"
#include "screen/SkinFile.h"
#include "screen/SkinImage.h"

namespace {

bool IsSeparator(char c)
{
    return c == '\r' || c == '\n' || c == '\t' || c == ' ';
}

// Tokens at CR, LF, tab and blank, read as the skin window reads them: a token takes the one
// separator after it along. A key's name is what follows its last number up to the next CR.
class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}

    std::optional<std::string_view> Next()
    {
        while (pos_ < text_.size() && IsSeparator(text_[pos_]))
            ++pos_;
        if (pos_ >= text_.size())
            return std::nullopt;
        const size_t start = pos_;
        while (pos_ < text_.size() && !IsSeparator(text_[pos_]))
            ++pos_;
        const std::string_view token = text_.substr(start, pos_ - start);
        if (pos_ < text_.size())
            ++pos_;
        return token;
    }

    // Past the next CR: the last number of a key line took the CR that ends it along, so this
    // is the name on the line after it (or on the key line itself).
    void SkipPastCarriageReturn()
    {
        while (pos_ < text_.size() && text_[pos_] != '\r')
            ++pos_;
        if (pos_ < text_.size())
            ++pos_;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// A leading decimal number, as "%d" reads it.
std::optional<int> LeadingInt(std::optional<std::string_view> token)
{
    if (!token || token->empty())
        return std::nullopt;
    std::string_view t = *token;
    if (t.front() == '+')
        t.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (error != std::errc() || end == t.data())
        return std::nullopt;
    return value;
}

bool LeadingHex(std::string_view token)
{
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
        token.remove_prefix(2);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value, 16);
    return error == std::errc() && end != token.data();
}

LayerPicture LoadLayerPicture(const QString& path)
{
    LayerPicture picture;
    const std::optional<SkinImage> image = LoadSkinPicture(path);
    if (!image || image->IsNull())
        return picture;
    picture.width = image->width;
    picture.height = image->height;
    picture.hasAlpha = image->hasAlpha;
    picture.pixels.resize(size_t(image->width) * size_t(image->height));
    for (int row = 0; row < image->height; ++row)
        for (int x = 0; x < image->width; ++x)
            picture.pixels[size_t(row) * size_t(image->width) + size_t(x)] = image->AtFromBottom(x, row);
    return picture;
}

struct ScreenPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

}  // namespace

void LoadBackgroundSkinText(VideoFrameComposer& composer, std::string_view text, const QString& programFolder)
{
    composer.FreeSkinLayers();
    if (text.size() > size_t(kMaxBackgroundSkinBytes))
        text = text.substr(0, size_t(kMaxBackgroundSkinBytes));
    Tokens tokens(text);
    int layer = -1;
    LayerPicture picture;
    ScreenPlace place[VideoFrameComposer::kLayerCount];
    while (const auto command = tokens.Next()) {
        const auto argument = tokens.Next();
        if (!argument)
            break;
        switch (command->front()) {
        case 'B': {
            if (layer + 1 >= VideoFrameComposer::kLayerCount)
                return;
            ++layer;
            picture = LoadLayerPicture(QDir(programFolder).filePath(QString::fromLatin1(argument->data(),
                                                                                        qsizetype(argument->size()))));
            place[layer] = {};
            composer.SetLayerPicture(layer, picture, 0, 0, 0, 0);
            break;
        }
        case 'b':
            return;
        case 'R':
            if (layer == 0 && LeadingInt(argument)) {
                composer.AddTurnedLayer(picture);
                layer = 1;
                place[1] = {place[0].y, place[0].x, place[0].height, place[0].width};
            }
            break;
        case 's':
        case 'o': {
            const auto first = LeadingInt(argument);
            const auto second = LeadingInt(tokens.Next());
            if (layer < 0 || !first || !second)
                break;
            ScreenPlace& p = place[layer];
            if (command->front() == 's') {
                p.width = *first;
                p.height = *second;
            } else {
                p.x = *first;
                p.y = *second;
            }
            composer.SetLayerPicture(layer, picture, p.x, p.y, p.width, p.height);
            break;
        }
        case 'K': {
            // Key number (the argument), key code, scan code, point count, the points, the name.
            tokens.Next();
            tokens.Next();
            const auto count = LeadingInt(tokens.Next());
            for (int i = 0; count && i < 2 * std::clamp(*count, 0, 1 << 16); ++i)
                tokens.Next();
            tokens.SkipPastCarriageReturn();
            break;
        }
        case 'c':
            if (LeadingHex(*argument))
                tokens.Next();
            break;
        default:
            break;
        }
    }
}

void LoadBackgroundSkin(VideoFrameComposer& composer, const QString& name, const QString& programFolder)
{
    composer.FreeSkinLayers();
    QFile file(name);
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        file.setFileName(QDir(programFolder).filePath(name));
        if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
            return;
    }
    // Read as text, as the skin window reads it: CR LF becomes LF, so a line written as CR CR LF
    // ends in one CR. Each CR LF shrinks to one byte, so twice the cap holds all that can matter.
    const QByteArray bytes = file.read(kMaxBackgroundSkinBytes * 2 + 1);
    const std::string text = SkinTextFromBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
    LoadBackgroundSkinText(composer, text, programFolder);
}
