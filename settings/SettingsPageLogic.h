#pragma once
// The window-free rules of the Settings pages: folder paths, numbers typed into fields, the port
// lists of the Bluetooth serial slots and the list of background skins.
#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>
#include <QValidator>

// Largest values the number fields take; bigger numbers are cut to these.
inline constexpr int64_t kMaxFrameRate = 1000;
inline constexpr int64_t kMaxVideoSide = 8192;
inline constexpr int64_t kMaxQuality = 100;
inline constexpr int64_t kMaxScreenshotInterval = 24 * 3600;
inline constexpr int kMaxBackgroundImages = 100;
inline constexpr int kSerialSlots = 3;

// The decimal number at the start of a field (blanks before it skipped); nothing when the field
// does not start with a digit. A number beyond max gives max, never a wrapped value.
std::optional<int64_t> LeadingNumber(const QString& text, int64_t max);

// What the "numbers only" fields let the user type: digits. A dimension field, which shows "auto"
// for no size, also keeps what is left of that word while it is being deleted.
class NumberFieldValidator : public QValidator {
public:
    explicit NumberFieldValidator(bool keepsAuto, QObject* parent = nullptr)
        : QValidator(parent), keepsAuto_(keepsAuto)
    {
    }
    State validate(QString& input, int& pos) const override;

private:
    bool keepsAuto_;
};

// A folder path as the pages keep it: blanks trimmed, one trailing "/" dropped (the root stays
// "/"); an empty path, or one that names nothing, becomes the current folder. The root is taken
// without a test.
void NormalizeFolderPath(QString& path);

// The port name of a port text: the text before its first blank (a combo item "ttyACM0 (Phone)"
// or a stored "ttyACM0").
QString SerialPortNameOf(const QString& portText);

// The items of one serial slot's port list and the item to select (-1: none).
struct SerialPortChoice {
    QStringList items;
    int selected = -1;
};
// Items from the enumerated ports (names and descriptions, in their order): ports of no name and
// phone USB ports (description with both "Nokia" and "USB") left out, a port chosen in another
// slot left out, each item the name plus " (" description ")" when there is one. The item whose
// port name equals the slot's own exactly is selected; a stored port that is not present now is
// kept as an item of its own so that OK does not change it.
SerialPortChoice SerialPortItems(const QStringList& names, const QStringList& descriptions, const QString& own,
                                 const QString& otherA, const QString& otherB);

// The background skins: entry 0 "None", then the full paths of the files in the folder whose
// names end in ".qs2" or ".QS2", at most kMaxBackgroundImages entries in all.
QStringList ListBackgroundImages(const QString& folder);
// The text an entry is listed with: the file name cut before ".qs2" ("None" stays "None";
// a name without ".qs2" stays whole).
QString BackgroundImageCaption(const QString& entry);
