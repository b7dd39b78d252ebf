#include "screen/SkinFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "link/Protocol.h"

namespace {

const SkinKeyRow kFixedKeys[] = {
    {"Keypad *", 42},         {"Keypad #", 127},       {"Keypad C", 1},          {"Keypad Pencil", 18},
    {"Cursor Up", 16},        {"Cursor Down", 17},     {"Cursor Left", 14},      {"Cursor Right", 15},
    {"Cursor Center", 167},   {"Left Softkey", 164},   {"Right Softkey", 165},   {"Application Key", 180},
    {"Multimedia Key", 186},  {"Own Key", 186},        {"Address Book", 224},    {"Calendar", 0},
    {"Messages", 228},        {"Music", 181},          {"Radio", 182},           {"Off-Hook (Green)", 196},
    {"Hang-Up (Red)", 197},   {"On/Off", 0},           {"Camera", 0},
};

// Rows 0..9 are the digits, 10..32 the named keys above, 33..82 the custom keys.
struct KeyTable {
    std::array<std::string, skin::kKeyCount> names;
    std::array<SkinKeyRow, skin::kKeyCount> rows;
    KeyTable()
    {
        for (int i = 0; i < skin::kKeyCount; ++i) {
            if (i < 10) {
                names[size_t(i)] = "Keypad " + std::to_string(i);
                rows[size_t(i)] = {nullptr, uint32_t(48 + i)};
            } else if (i < 33) {
                names[size_t(i)] = kFixedKeys[i - 10].name;
                rows[size_t(i)] = {nullptr, kFixedKeys[i - 10].defaultScanCode};
            } else {
                names[size_t(i)] = "Custom Key #" + std::to_string(i - 32);
                rows[size_t(i)] = {nullptr, 0};
            }
            rows[size_t(i)].name = names[size_t(i)].c_str();
        }
    }
};

const KeyTable& Keys()
{
    static const KeyTable table;
    return table;
}

constexpr uint32_t kRegionKeys[skin::kRegionKeyCount] = {48, 49, 50, 51,  52,  53,  54,  55,  56, 57,  14, 15,
                                                         16, 17, 167, 164, 165, 180, 42, 127, 1,  18, 181, 182};

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Cuts the text into tokens the way the format was always read: a token ends at its first
// separator, and that one separator goes with it.
class TokenReader {
public:
    explicit TokenReader(std::string_view text) : text_(text) {}

    // The next token, whatever line it stands on; nothing at the end of the text.
    std::optional<std::string_view> Next()
    {
        while (pos_ < text_.size() && IsSeparator(text_[pos_]))
            ++pos_;
        return Take();
    }
    // The next token on the current line: blanks and tabs are skipped, a line end is not crossed
    // (nothing then, and the reader stays at the line end).
    std::optional<std::string_view> NextOnLine()
    {
        while (pos_ < text_.size() && IsBlank(text_[pos_]))
            ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '\r' || text_[pos_] == '\n'))
            return std::nullopt;
        return Take();
    }
    // Text from here up to the next CR, which is consumed; found says whether there was one.
    std::string_view UpToCr(bool* found)
    {
        const size_t cr = text_.find('\r', pos_);
        const size_t end = cr == std::string_view::npos ? text_.size() : cr;
        std::string_view s = text_.substr(pos_, end - pos_);
        *found = cr != std::string_view::npos;
        pos_ = *found ? cr + 1 : text_.size();
        return s;
    }
    // Skips the tokens left on the current line up to the first one for which stop is true,
    // which is left to read; without one, the line end is skipped too.
    template <typename Stop>
    void SkipOnLineUntil(Stop stop)
    {
        for (;;) {
            while (pos_ < text_.size() && IsBlank(text_[pos_]))
                ++pos_;
            if (pos_ >= text_.size())
                return;
            if (text_[pos_] == '\r' || text_[pos_] == '\n') {
                ++pos_;
                return;
            }
            size_t end = pos_;
            while (end < text_.size() && !IsSeparator(text_[end]))
                ++end;
            if (stop(text_.substr(pos_, end - pos_)))
                return;
            pos_ = end;
        }
    }
    bool AtEnd() const { return pos_ >= text_.size(); }

private:
    std::optional<std::string_view> Take()
    {
        if (pos_ >= text_.size())
            return std::nullopt;
        const size_t start = pos_;
        while (pos_ < text_.size() && !IsSeparator(text_[pos_]))
            ++pos_;
        std::string_view token = text_.substr(start, pos_ - start);
        if (pos_ < text_.size())
            ++pos_;
        return token;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// Digits from `start` on in `base`, no larger than `max`; what follows them is ignored.
std::optional<uint64_t> ReadDigits(std::string_view t, size_t start, int base, uint64_t max)
{
    uint64_t v = 0;
    const auto r = std::from_chars(t.data() + start, t.data() + t.size(), v, base);
    if (r.ec != std::errc() || v > max)
        return std::nullopt;
    return v;
}

// Numbers are read from the start of a token, without the process locale: a sign and at least one
// digit; what follows the digits is ignored, as the format always did.
std::optional<int64_t> ReadInt(std::string_view t)
{
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negative = t[i++] == '-';
    const auto v = ReadDigits(t, i, 10, uint64_t(std::numeric_limits<int32_t>::max()) + (negative ? 1 : 0));
    if (!v)
        return std::nullopt;
    return negative ? -int64_t(*v) : int64_t(*v);
}

std::optional<uint32_t> ReadUnsigned(std::string_view t)
{
    const size_t i = !t.empty() && t[0] == '+' ? 1 : 0;
    const auto v = ReadDigits(t, i, 10, std::numeric_limits<uint32_t>::max());
    return v ? std::optional<uint32_t>(uint32_t(*v)) : std::nullopt;
}

std::optional<uint32_t> ReadHex(std::string_view t)
{
    const size_t i = t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') ? 2 : 0;
    const auto v = ReadDigits(t, i, 16, std::numeric_limits<uint32_t>::max());
    return v ? std::optional<uint32_t>(uint32_t(*v)) : std::nullopt;
}

std::optional<double> ReadFraction(std::string_view t)
{
    size_t i = 0;
    if (i < t.size() && t[i] == '+')
        ++i;
    double v = 0;
    const auto r = std::from_chars(t.data() + i, t.data() + t.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string Trimmed(std::string_view s)
{
    size_t a = 0, b = s.size();
    while (a < b && IsSpace(s[a]))
        ++a;
    while (b > a && IsSpace(s[b - 1]))
        --b;
    return std::string(s.substr(a, b - a));
}

bool CoordinateOk(int64_t v) { return v >= -skin::kMaxCoordinate && v <= skin::kMaxCoordinate; }

class SkinParser {
public:
    SkinParser(std::string_view text, const SkinPictureLoader& loader) : tokens_(text), loader_(loader) {}

    SkinModel Run()
    {
        while (auto command = tokens_.Next()) {
            if (!Execute((*command)[0]))
                break;
        }
        if (!model_.colorRegions.empty()) {
            std::vector<uint32_t> colors;
            for (const ColorKeyRegion& r : model_.colorRegions)
                colors.push_back(r.color);
            for (SkinLayout& layout : model_.layouts) {
                if (layout.maskName.empty())
                    continue;
                std::optional<SkinImage> mask = Load(layout.maskName);
                if (mask)
                    layout.regions = BuildColorRegions(*mask, colors);
            }
        }
        return std::move(model_);
    }

private:
    // False when reading ends (a command without its arguments).
    bool Execute(char letter)
    {
        switch (letter) {
        case 'B':
        case 'b': {
            const auto name = tokens_.Next();
            if (!name)
                return false;
            StartPictureLayout(letter == 'b', std::string(*name));
            return true;
        }
        case 'R': {
            const auto arg = tokens_.Next();
            if (!arg)
                return false;
            const auto code = ReadInt(*arg);
            if (!code || model_.layouts.empty()) {
                Ignore();
                return true;
            }
            if (!Room())
                return true;
            SkinLayout turned;
            RotateLayout(model_.layouts.back(), turned, int(*code));
            model_.layouts.push_back(std::move(turned));
            discarding_ = false;
            return true;
        }
        case 'm':
        case 'k': {
            const auto name = tokens_.Next();
            if (!name)
                return false;
            SkinLayout* layout = Current();
            if (!layout)
                return true;
            if (letter == 'm') {
                layout->maskName = std::string(*name);
            } else {
                layout->pressedName = std::string(*name);
                layout->pressed = Load(layout->pressedName);
            }
            return true;
        }
        case 's':
        case 'o': {
            std::string_view first, second;
            if (!NextTwo(first, second))
                return false;
            const auto a = ReadInt(first);
            const auto b = ReadInt(second);
            SkinLayout* layout = Current();
            if (!layout)
                return true;
            if (!a || !b) {
                Ignore();
                return true;
            }
            if (letter == 's') {
                if (*a < 1 || *b < 1 || *a > proto::kMaxScreenSide || *b > proto::kMaxScreenSide) {
                    Ignore();
                    return true;
                }
                layout->screenWidth = int(*a);
                layout->screenHeight = int(*b);
            } else {
                if (!CoordinateOk(*a) || !CoordinateOk(*b)) {
                    Ignore();
                    return true;
                }
                layout->screenX = int(*a);
                layout->screenY = int(*b);
            }
            return true;
        }
        case 'z': {
            const auto arg = tokens_.Next();
            if (!arg)
                return false;
            SkinLayout* layout = Current();
            if (!layout)
                return true;
            const auto zoom = ReadFraction(*arg);
            if (!zoom || *zoom < 0.0 || *zoom > skin::kMaxZoom) {
                Ignore();
                return true;
            }
            layout->zoom = float(*zoom);
            return true;
        }
        case 'K': return ReadKey();
        case 't': {
            const auto arg = tokens_.Next();
            if (!arg)
                return false;
            const auto v = ReadHex(*arg);
            if (!v) {
                Ignore();
                return true;
            }
            model_.transparentColor = ColorRefFromRgb(*v);
            return true;
        }
        case 'c': {
            std::string_view first, second;
            if (!NextTwo(first, second))
                return false;
            const auto color = ReadHex(first);
            const auto key = ReadInt(second);
            // A refused line still takes its place among the 64: no line past the 64th is kept.
            if (colorLines_++ >= skin::kMaxColorRegions || !color || !key || *key < -1 ||
                *key >= skin::kRegionKeyCount) {
                Ignore();
                return true;
            }
            model_.colorRegions.push_back({ColorRefFromRgb(*color), int(*key)});
            return true;
        }
        default:
            // Not a command: it takes the one token after it along.
            return tokens_.Next().has_value();
        }
    }

    // 'K' index, key code, scan code, n, n pairs of coordinates, name up to the next CR.
    bool ReadKey()
    {
        const auto indexToken = tokens_.Next();
        if (!indexToken)
            return false;
        std::optional<std::string_view> fields[3];
        for (auto& f : fields) {
            f = tokens_.NextOnLine();
            if (!f) {
                if (tokens_.AtEnd())
                    return false;
                // The line ended early: the line is dropped, reading goes on on the next one.
                Ignore();
                return true;
            }
        }
        const auto count = ReadInt(*fields[2]);
        const bool countOk = count && *count >= 0 && *count <= skin::kMaxKeyPoints;
        const auto index = ReadInt(*indexToken);
        const auto keyCode = ReadUnsigned(*fields[0]);
        const auto scanCode = ReadUnsigned(*fields[1]);
        bool ok = countOk && index && *index >= 0 && *index < skin::kKeyCount && keyCode && scanCode && HasCurrent();
        SkinKey key;
        if (countOk) {
            // The coordinates are consumed even when the line is refused, so that they are not
            // read as commands.
            for (int64_t i = 0; i < *count; ++i) {
                const auto x = tokens_.Next();
                if (!x)
                    return false;
                const auto y = tokens_.Next();
                if (!y)
                    return false;
                const auto vx = ReadInt(*x);
                const auto vy = ReadInt(*y);
                if (!vx || !vy || !CoordinateOk(*vx) || !CoordinateOk(*vy)) {
                    ok = false;
                    continue;
                }
                key.points[size_t(i)] = {int(*vx), int(*vy)};
            }
        } else {
            // A count that cannot be right says nothing about how many numbers follow: the
            // numbers on its own line go with it. The first word that is no number starts the
            // name on that line; a line of numbers alone has its name on the next line.
            tokens_.SkipOnLineUntil([](std::string_view t) { return !ReadInt(t); });
        }
        bool foundCr = false;
        const std::string name = Trimmed(tokens_.UpToCr(&foundCr));
        if (ok) {
            key.keyCode = *keyCode;
            key.scanCode = *scanCode;
            key.pointCount = int(*count);
            key.name = name;
            Current()->keys[size_t(*index)] = std::move(key);
        } else {
            Ignore();
        }
        return foundCr;
    }

    void StartPictureLayout(bool region, std::string name)
    {
        if (!Room())
            return;
        model_.regionMode = region;
        SkinLayout layout;
        layout.pictureName = std::move(name);
        if (std::optional<SkinImage> picture = Load(layout.pictureName)) {
            if (region) {
                layout.picture = std::move(picture);
            } else {
                layout.picture = PremultiplyPicture(*picture);
                layout.premultiplied = layout.picture->pixels;
            }
        }
        model_.layouts.push_back(std::move(layout));
        discarding_ = false;
    }

    // A new layout fits in the table; otherwise the line and every layout line after it up to
    // the next layout are dropped.
    bool Room()
    {
        if (model_.layouts.size() < size_t(skin::kMaxLayouts))
            return true;
        Ignore();
        discarding_ = true;
        return false;
    }

    // The two arguments of a line; false when the file ends before them.
    bool NextTwo(std::string_view& first, std::string_view& second)
    {
        const auto a = tokens_.Next();
        const auto b = a ? tokens_.Next() : std::nullopt;
        if (!b)
            return false;
        first = *a;
        second = *b;
        return true;
    }

    // The layout that 's', 'o', 'z', 'm', 'k' and 'K' lines change; null (the line dropped) before
    // the first picture or after a layout the table had no room for.
    SkinLayout* Current()
    {
        if (model_.layouts.empty() || discarding_) {
            Ignore();
            return nullptr;
        }
        return &model_.layouts.back();
    }

    bool HasCurrent() const { return !model_.layouts.empty() && !discarding_; }
    void Ignore() { ++model_.ignoredLines; }

    std::optional<SkinImage> Load(const std::string& name) { return loader_ ? loader_(name) : std::nullopt; }

    TokenReader tokens_;
    const SkinPictureLoader& loader_;
    SkinModel model_;
    bool discarding_ = false;
    int colorLines_ = 0;
};

// Everything of p's turned copy but its pixels: the swapped screen size, the zoom and the code
// always; the keys and the screen position only when p has a layered picture that can be turned
// (false otherwise).
bool TurnLayoutFields(const SkinLayout& p, SkinLayout& n, int code)
{
    n = SkinLayout();
    n.screenWidth = p.screenHeight;
    n.screenHeight = p.screenWidth;
    n.zoom = p.zoom;
    n.turned = true;
    n.rotationCode = code;
    if (!p.picture || p.picture->IsNull() || p.premultiplied.size() != p.picture->pixels.size() ||
        !SkinPictureSizeAllowed(RotatedWidth(p.picture->height), p.picture->width))
        return false;
    const bool clockwise = code == 1;
    const int W = p.picture->width;
    const int H = p.picture->height;
    const int W2 = RotatedWidth(H);
    for (int k = 0; k < skin::kKeyCount; ++k) {
        const SkinKey& from = p.keys[size_t(k)];
        SkinKey& to = n.keys[size_t(k)];
        for (int i = 0; i < skin::kMaxKeyPoints; ++i) {
            const SkinPoint pt = from.points[size_t(i)];
            to.points[size_t(i)] = clockwise ? SkinPoint{H - 1 - pt.y, pt.x} : SkinPoint{W2 - H + pt.y, W - 1 - pt.x};
        }
        to.pointCount = from.pointCount;
        to.keyCode = from.keyCode;
        to.scanCode = from.scanCode;
        to.name = from.name;
    }
    if (clockwise) {
        n.screenX = H - (p.screenY + p.screenHeight);
        n.screenY = p.screenX;
    } else {
        n.screenX = W2 - H + p.screenY;
        n.screenY = W - (p.screenX + p.screenWidth);
    }
    return true;
}

void Append(std::string& out, std::string_view s) { out.append(s.data(), s.size()); }

void AppendInt(std::string& out, int64_t v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void AppendHexByte(std::string& out, uint32_t v)
{
    static const char digits[] = "0123456789abcdef";
    out += digits[(v >> 4) & 15];
    out += digits[v & 15];
}

void AppendZoom(std::string& text, float zoom)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, double(zoom), std::chars_format::fixed, 6);
    Append(text, "z ");
    text.append(buf, r.ptr);
    Append(text, "\r\n");
}

// The 'K' line of key k and its name on the line after it.
void AppendKey(std::string& text, int k, const SkinKey& key)
{
    const int n = std::clamp(key.pointCount, 0, skin::kMaxKeyPoints);
    Append(text, "K ");
    AppendInt(text, k);
    text += ' ';
    AppendInt(text, key.keyCode);
    text += ' ';
    AppendInt(text, key.scanCode);
    text += ' ';
    AppendInt(text, n);
    for (int i = 0; i < n; ++i) {
        text += ' ';
        AppendInt(text, key.points[size_t(i)].x);
        text += ' ';
        AppendInt(text, key.points[size_t(i)].y);
    }
    Append(text, "\r\n");
    std::string name = Trimmed(key.name);
    if (name.empty())
        name = SkinKeyTable(k).name;
    Append(text, name);
    Append(text, "\r\n");
}

bool SameKey(const SkinKey& a, const SkinKey& b)
{
    if (a.keyCode != b.keyCode || a.scanCode != b.scanCode || a.pointCount != b.pointCount ||
        Trimmed(a.name) != Trimmed(b.name))
        return false;
    const int n = std::clamp(a.pointCount, 0, skin::kMaxKeyPoints);
    for (int i = 0; i < n; ++i)
        if (a.points[size_t(i)].x != b.points[size_t(i)].x || a.points[size_t(i)].y != b.points[size_t(i)].y)
            return false;
    return true;
}

// "<tag><name>" on a line of its own, for a name that is set.
void AppendNameLine(std::string& text, const char* tag, const std::string& name)
{
    if (name.empty())
        return;
    Append(text, tag);
    Append(text, name);
    Append(text, "\r\n");
}

// A turned layout is written as its 'R' line. Whatever it holds beyond what turning the layout
// before it gives again (a screen the user moved, lines that followed the 'R' line) comes after
// that line, where reading puts it back into the turned layout: saving loses nothing.
void AppendTurnedChanges(std::string& text, const SkinLayout& layout, const SkinLayout& before)
{
    SkinLayout again;
    TurnLayoutFields(before, again, layout.rotationCode);
    AppendNameLine(text, "m ", layout.maskName);
    AppendNameLine(text, "k ", layout.pressedName);
    if (layout.screenWidth != again.screenWidth || layout.screenHeight != again.screenHeight) {
        Append(text, "s ");
        AppendInt(text, layout.screenWidth);
        text += ' ';
        AppendInt(text, layout.screenHeight);
        Append(text, "\r\n");
    }
    if (layout.screenX != again.screenX || layout.screenY != again.screenY) {
        Append(text, "o ");
        AppendInt(text, layout.screenX);
        text += ' ';
        AppendInt(text, layout.screenY);
        Append(text, "\r\n");
    }
    if (layout.zoom != again.zoom)
        AppendZoom(text, layout.zoom);
    for (int k = 0; k < skin::kKeyCount; ++k) {
        const SkinKey& key = layout.keys[size_t(k)];
        const SkinKey& turned = again.keys[size_t(k)];
        if ((key.HasPolygon() || turned.HasPolygon()) && !SameKey(key, turned))
            AppendKey(text, k, key);
    }
}

}  // namespace

const SkinKeyRow& SkinKeyTable(int index)
{
    if (index < 0 || index >= skin::kKeyCount)
        index = 0;
    return Keys().rows[size_t(index)];
}

std::optional<uint32_t> RegionKeyTable(int keyNumber)
{
    if (keyNumber < 0 || keyNumber >= skin::kRegionKeyCount)
        return std::nullopt;
    return kRegionKeys[keyNumber];
}

bool SkinKey::Contains(int x, int y) const
{
    if (!HasPolygon())
        return false;
    // Even-odd rule at the pixel's centre (x + 0.5, y + 0.5), in doubled integer coordinates.
    const int64_t px = 2 * int64_t(x) + 1;
    const int64_t py = 2 * int64_t(y) + 1;
    const int n = std::min(pointCount, skin::kMaxKeyPoints);
    bool inside = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const int64_t xi = 2 * int64_t(points[size_t(i)].x), yi = 2 * int64_t(points[size_t(i)].y);
        const int64_t xj = 2 * int64_t(points[size_t(j)].x), yj = 2 * int64_t(points[size_t(j)].y);
        if ((yi > py) == (yj > py))
            continue;
        // x of the edge at py, compared without division: px < xi + (py - yi) (xj - xi) / (yj - yi).
        const int64_t num = (py - yi) * (xj - xi);
        const int64_t den = yj - yi;
        const bool left = den > 0 ? (px - xi) * den < num : (px - xi) * den > num;
        if (left)
            inside = !inside;
    }
    return inside;
}

SkinLayout::SkinLayout()
{
    for (int i = 0; i < skin::kKeyCount; ++i) {
        keys[size_t(i)].scanCode = SkinKeyTable(i).defaultScanCode;
        keys[size_t(i)].name = SkinKeyTable(i).name;
    }
}

bool RotateLayout(const SkinLayout& p, SkinLayout& n, int code)
{
    if (!TurnLayoutFields(p, n, code))
        return false;
    SkinImage source = *p.picture;
    source.pixels = p.premultiplied;
    std::optional<SkinImage> turned = RotatePicture(source, code == 1);
    if (!turned)
        return false;
    n.premultiplied = turned->pixels;
    n.picture = std::move(turned);
    return true;
}

int ChooseLayout(const SkinModel& model, int frameWidth, int frameHeight)
{
    for (size_t i = 0; i < model.layouts.size(); ++i) {
        const SkinLayout& l = model.layouts[i];
        if (l.HasPicture() && l.screenWidth == frameWidth && l.screenHeight == frameHeight)
            return int(i);
    }
    return model.layouts.empty() ? -1 : 0;
}

std::string SkinTextFromBytes(std::string_view bytes)
{
    std::string text;
    text.reserve(std::min(bytes.size(), skin::kMaxTextBytes));
    for (size_t i = 0; i < bytes.size() && text.size() < skin::kMaxTextBytes; ++i) {
        const char c = bytes[i];
        if (c == '\0')
            break;
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;  // CR LF reads as LF
        text += c;
    }
    return text;
}

std::optional<std::string> ReadSkinText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Every CR LF shrinks to one byte, so twice the cap (and one for a pair cut at the end) is
    // all the text that can matter.
    const QByteArray raw = file.read(qint64(skin::kMaxTextBytes) * 2 + 1);
    if (raw.isEmpty())
        return std::nullopt;
    return SkinTextFromBytes(std::string_view(raw.constData(), size_t(raw.size())));
}

SkinModel ParseSkin(std::string_view text, const SkinPictureLoader& loader)
{
    return SkinParser(text, loader).Run();
}

std::string WriteSkinText(const SkinModel& model)
{
    // Built with CR LF line ends, then every LF becomes CR LF, as the file was always written.
    std::string text;
    for (size_t i = 0; i < model.layouts.size(); ++i) {
        const SkinLayout& layout = model.layouts[i];
        if (layout.turned) {
            Append(text, "R ");
            AppendInt(text, layout.rotationCode);
            Append(text, "\r\n");
            if (i > 0)
                AppendTurnedChanges(text, layout, model.layouts[i - 1]);
            continue;
        }
        if (!layout.pictureName.empty()) {
            text += model.regionMode ? 'b' : 'B';
            text += ' ';
            Append(text, layout.pictureName);
            Append(text, "\r\n");
        }
        AppendNameLine(text, "m ", layout.maskName);
        AppendNameLine(text, "k ", layout.pressedName);
        Append(text, "s ");
        AppendInt(text, layout.screenWidth);
        text += ' ';
        AppendInt(text, layout.screenHeight);
        Append(text, "\r\no ");
        AppendInt(text, layout.screenX);
        text += ' ';
        AppendInt(text, layout.screenY);
        Append(text, "\r\n");
        if (layout.zoom != 0.0f && layout.zoom != 1.0f)
            AppendZoom(text, layout.zoom);
        for (int k = 0; k < skin::kKeyCount; ++k)
            if (layout.keys[size_t(k)].HasPolygon())
                AppendKey(text, k, layout.keys[size_t(k)]);
    }
    if (model.regionMode) {
        const uint32_t t = model.transparentColor;
        Append(text, "t ");
        AppendHexByte(text, t & 0xFF);
        AppendHexByte(text, (t >> 8) & 0xFF);
        AppendHexByte(text, (t >> 16) & 0xFF);
        Append(text, "\r\n");
        for (const ColorKeyRegion& r : model.colorRegions) {
            Append(text, "c ");
            AppendHexByte(text, r.color & 0xFF);
            AppendHexByte(text, (r.color >> 8) & 0xFF);
            AppendHexByte(text, (r.color >> 16) & 0xFF);
            text += ' ';
            AppendInt(text, r.keyNumber);
            Append(text, "\r\n");
        }
    }
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

bool SaveSkinText(const SkinModel& model, const QString& path)
{
    const std::string text = WriteSkinText(model);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString ResolveProgramPath(const std::string& name, const QString& programFolder)
{
    QString n = QString::fromUtf8(name.data(), qsizetype(name.size()));
    const bool absolute = (name.size() >= 2 && name[1] == ':') || (!name.empty() && (name[0] == '\\' || name[0] == '/'));
    QString path;
    if (absolute) {
        path = n;
    } else {
        // Skins made for the other platform name sub-folders with backslashes.
        n.replace(QLatin1Char('\\'), QLatin1Char('/'));
        path = programFolder.isEmpty() ? n : QDir(programFolder).filePath(n);
    }
    if (path.size() > skin::kMaxPicturePath)
        return QString();
    return path;
}

SkinPictureLoader ProgramFolderPictureLoader(const QString& programFolder)
{
    return [programFolder](const std::string& name) -> std::optional<SkinImage> {
        const QString path = ResolveProgramPath(name, programFolder);
        if (path.isEmpty())
            return std::nullopt;
        return LoadSkinPicture(path);
    };
}
