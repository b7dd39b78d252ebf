#pragma once
// The named presets of the studio's settings dialog: 300 slots of a frame, a scanning mode, a
// threshold, blend pixels and pixel history, each stored as one text of section
// "SuperScreenshot" ("preset.N" = "name||left top right bottom,mode threshold blend history").
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

struct StudioPreset {
    QString name;  // empty: the slot is free
    int left = -1, top = -1, right = -1, bottom = -1;
    int mode = 1;
    int threshold = 0x333333;
    int blendPixels = 0;
    int pixelHistory = 10;
};

// Limits of the numbers a preset may hold; anything else read from the settings file keeps the
// default.
inline constexpr int kPresetMaxFrameValue = 65535;
inline constexpr int kPresetMaxBlend = 1000;
inline constexpr int kPresetMaxHistory = 1000;

// Decimal and hexadecimal numbers as the dialog and the stored texts hold them: leading blanks, a
// sign (decimal only), digits; the rest of the text is ignored. No value without digits or when
// the number does not fit.
std::optional<int> ReadDecimal(const QString& text);
std::optional<uint32_t> ReadHex(const QString& text);

QString FormatPreset(const StudioPreset& p);
// Nothing for a free slot (no "||", or at the very start).
std::optional<StudioPreset> ParsePreset(const QString& text);

class StudioPresets {
public:
    static constexpr int kSlots = 300;

    void LoadAll();
    void SaveAll() const;
    const StudioPreset& At(int slot) const { return slots_[size_t(slot)]; }
    StudioPreset& At(int slot) { return slots_[size_t(slot)]; }
    // The slot whose name equals name ignoring case, or -1; never a prefix match.
    int Find(const QString& name) const;
    // The slots with a name, in slot order (what the combo box lists).
    std::vector<int> Listed() const;
    // A name that comes back unchanged from its stored text.
    static bool NameStorable(const QString& name);
    // Stores under the slot of that name (taking the new letter case) or the first free one.
    // -1 when the name cannot be stored or no slot is free.
    int Store(const StudioPreset& preset);
    // Frees the slot of that name; -1 when there is none.
    int Remove(const QString& name);

private:
    std::array<StudioPreset, kSlots> slots_;
};
