#pragma once
// Skin files: plain text of command letters and their arguments that describe up to 16 layouts of
// one phone picture (where the live screen goes, which keys can be clicked), the data model they
// fill, and the writer that puts a model back into the same text. No window is needed: the skin
// window shows a model, and the video recorder reads the same text for its background layers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "screen/SkinCompose.h"
#include "screen/SkinImage.h"

namespace skin {
// Fixed tables of one skin.
inline constexpr int kMaxLayouts = 16;
inline constexpr int kKeyCount = 83;
inline constexpr int kMaxKeyPoints = 32;
inline constexpr int kMaxColorRegions = 64;
// Only this much of a skin file is read (the text as read, after CR LF became LF).
inline constexpr size_t kMaxTextBytes = 32678;
// Longest picture path once the program folder is put in front of a name.
inline constexpr int kMaxPicturePath = 1023;
// The transparent colour of a new skin, as COLORREF (0x00BBGGRR).
inline constexpr uint32_t kDefaultTransparentColor = 0x563412;
// Zoom of a region skin's screen: above this it is refused (the screen is drawn that much larger).
inline constexpr double kMaxZoom = 8.0;
// Screen positions and key points lie within a picture; anything farther out is a broken line.
inline constexpr int kMaxCoordinate = kMaxSkinPictureSide;
// Key numbers of colour regions: indices of RegionKeyTable; -1 means none.
inline constexpr int kRegionKeyCount = 24;
}  // namespace skin

struct SkinKeyRow {
    const char* name;
    uint32_t defaultScanCode;
};
// The 83 named keys of a layout with their default scan codes.
const SkinKeyRow& SkinKeyTable(int index);
// PhoneScanCode of a region key number 0..23; nothing for any other number.
std::optional<uint32_t> RegionKeyTable(int keyNumber);

// COLORREF (0x00BBGGRR) from a file's RRGGBB value, and back.
inline uint32_t ColorRefFromRgb(uint32_t v) { return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16); }

struct SkinPoint {
    int x = 0;
    int y = 0;
};

struct SkinKey {
    uint32_t keyCode = 0;    // PhoneKeyCode sent as a character; 0 none
    uint32_t scanCode = 0;   // PhoneScanCode sent as press and release; 0 none
    int pointCount = 0;      // 0..32; a polygon only when above 2
    std::array<SkinPoint, skin::kMaxKeyPoints> points{};
    std::string name;        // shown as the key's label
    bool HasPolygon() const { return pointCount > 2; }
    // Even-odd fill of the polygon, tested at the pixel's centre.
    bool Contains(int x, int y) const;
};

struct ColorKeyRegion {
    uint32_t color = 0;      // COLORREF 0x00BBGGRR
    int keyNumber = -1;      // index of RegionKeyTable, -1 none
};

struct SkinLayout {
    std::string pictureName;   // as written after 'B' or 'b'
    std::string maskName;      // 'm'
    std::string pressedName;   // 'k'
    // Layered: premultiplied B, G, R, A; region: as decoded. Null when it could not be loaded.
    std::optional<SkinImage> picture;
    // Layered only: the picture's premultiplied pixels as loaded; every composition starts here.
    std::vector<uint32_t> premultiplied;
    std::optional<SkinImage> pressed;
    int screenWidth = 0;
    int screenHeight = 0;
    int screenX = 0;
    int screenY = 0;
    float zoom = 1.0f;
    // A layout made by an 'R' line from the one before it. The code is kept as written (1 turns
    // clockwise, anything else counter-clockwise); the flag, not the code, says it was turned, so
    // "R 0" is written back as "R 0".
    bool turned = false;
    int rotationCode = 0;
    std::array<SkinKey, skin::kKeyCount> keys;
    // Colour regions built from this layout's mask (one entry per ColorKeyRegion of the skin).
    ColorRegionSet regions;

    SkinLayout();
    bool HasPicture() const { return picture.has_value(); }
    // Zoom as drawn: 0 counts as 1.
    double EffectiveZoom() const { return zoom == 0.0f ? 1.0 : double(zoom); }
};

struct SkinModel {
    std::vector<SkinLayout> layouts;   // at most kMaxLayouts
    bool regionMode = false;           // the last picture line decides: 'b' region, 'B' layered
    uint32_t transparentColor = skin::kDefaultTransparentColor;
    std::vector<ColorKeyRegion> colorRegions;   // at most kMaxColorRegions, in file order
    // Lines of the file that were refused (out-of-range numbers, full tables, commands before the
    // first picture) and skipped.
    int ignoredLines = 0;
};

// Makes n the copy of p turned by 90 degrees (clockwise for code 1, else counter-clockwise):
// picture, keys and screen rectangle. p needs a layered picture; without one n gets the swapped
// screen size and zoom but no picture, and the result is false.
bool RotateLayout(const SkinLayout& p, SkinLayout& n, int code);

// The layout to show for a phone screen: the first with a picture whose screen size equals the
// phone's; otherwise layout 0; -1 when the skin has no layouts.
int ChooseLayout(const SkinModel& model, int frameWidth, int frameHeight);

// Where the reader gets pictures: the name as written in the file. The real source resolves it
// against the program folder and decodes the file; tests and the fuzz target hand in pictures.
using SkinPictureLoader = std::function<std::optional<SkinImage>(const std::string& name)>;

// The text of a skin file as the reader sees it: at most kMaxTextBytes, CR LF read as LF, cut at
// a NUL byte. Nothing when the file cannot be opened or holds no byte.
std::optional<std::string> ReadSkinText(const QString& path);
// The same from bytes already in memory (fuzz target, tests).
std::string SkinTextFromBytes(std::string_view bytes);

// Runs the commands of a skin text into a fresh model. Pictures come from the loader; colour
// regions are built from the masks once the text has been read.
SkinModel ParseSkin(std::string_view text, const SkinPictureLoader& loader);

// The file's text exactly as it is written to disk: every line end is CR CR LF.
std::string WriteSkinText(const SkinModel& model);
// Writes the text atomically (a temporary file renamed over the old one); false when the file
// cannot be written, and the old file is then untouched.
bool SaveSkinText(const SkinModel& model, const QString& path);

// A name whose second character is ':' or whose first character is '\' or '/' stays as it is;
// any other name gets the program folder put in front. Empty when the result would be longer
// than kMaxPicturePath.
QString ResolveProgramPath(const std::string& name, const QString& programFolder);
// The loader the program uses: names resolved against the folder, decoded from disk.
SkinPictureLoader ProgramFolderPictureLoader(const QString& programFolder);
