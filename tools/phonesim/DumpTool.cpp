/*
 * Parses the phonesim command line into DumpOptions and writes a phone-side byte stream from them:
 * a hello, the identity, then encoded frames of the test picture. ParseDumpArgs checks every
 * option before WriteDumpStream runs, so the writer can take the sizes and format as given. The
 * writer keeps each frame's picture so the next one is drawn and encoded against it.
 */
#include "tools/phonesim/DumpTool.h"

#include <charconv>
#include <memory>
#include <ostream>

#include "link/Protocol.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/ScreenEncoder.h"

namespace phonesim {

namespace {

// Accepts only a string that is wholly one int: "12" and "-3" pass, while "", "12x" or an
// out-of-range value fail, because of the error code or the unread tail.
bool ParseInt(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

void Write(std::ostream& out, const Bytes& bytes)
{
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

std::optional<DumpOptions> ParseDumpArgs(const std::vector<std::string>& args, std::string& error)
{
    DumpOptions o;
    bool havePath = false;
    // --compress is the only option without a value; every other one takes the argument after it.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--compress") {
            o.compress = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            // A missing value names the option, as in "--width needs a value", while a stray
            // trailing word such as "foo" gives "unexpected argument foo".
            error = a.rfind("--", 0) == 0 ? a + " needs a value" : "unexpected argument " + a;
            return std::nullopt;
        }
        // Advancing i here consumes the value, so the loop resumes at the next option.
        const std::string& v = args[++i];
        // Stays null for --dump and --header, so only the numeric options go through ParseInt.
        int* number = nullptr;
        if (a == "--dump") {
            o.path = v;
            // A later --dump replaces an earlier one, and an empty path counts as none.
            havePath = !v.empty();
        } else if (a == "--header") {
            if (v == "var")
                o.form = screen::RunHeaderForm::Variable;
            else if (v == "3")
                o.form = screen::RunHeaderForm::Fixed3;
            else if (v == "4")
                o.form = screen::RunHeaderForm::Fixed4;
            else {
                error = "--header takes var, 3 or 4";
                return std::nullopt;
            }
        } else if (a == "--width") {
            number = &o.width;
        } else if (a == "--height") {
            number = &o.height;
        } else if (a == "--format") {
            number = &o.format;
        } else if (a == "--frames") {
            number = &o.frames;
        } else if (a == "--scroll") {
            number = &o.scroll;
        } else {
            error = "unexpected argument " + a;
            return std::nullopt;
        }
        if (number && !ParseInt(v, *number)) {
            error = a + " takes a whole number, not \"" + v + "\"";
            return std::nullopt;
        }
    }
    // The checks run after the loop, so option order does not matter and the last repeat of an
    // option wins.
    if (!havePath) {
        error = "--dump FILE is required";
        return std::nullopt;
    }
    if (!proto::IsValidScreenSize(o.width, o.height)) {
        error = "the screen must be 1 to " + std::to_string(proto::kMaxScreenSide) + " pixels a side";
        return std::nullopt;
    }
    if (!proto::IsDecodablePixelFormat(o.format)) {
        error = "--format takes 1, 2, 4, 8 or 16";
        return std::nullopt;
    }
    if (o.frames < 0) {
        error = "--frames must not be negative";
        return std::nullopt;
    }
    return o;
}

std::string DumpUsage(const std::string& program)
{
    return "usage: " + program +
           " --dump FILE [--width W] [--height H] [--format 1|2|4|8|16] [--frames N]\n"
           "       [--compress] [--header var|3|4] [--scroll PIXELS]\n"
           "Writes a phone-side stream (hello, identity, N screen updates) to FILE (- for stdout).\n";
}

bool WriteDumpStream(const DumpOptions& o, std::ostream& out)
{
    const uint32_t caps = proto::CapsFormat1 | proto::CapsFormat2 | proto::CapsFormat4 |
                          proto::CapsFormat8 | proto::CapsFormat16;
    Write(out, PhoneHello(caps, kSimModelUid, uint16_t(o.width), uint16_t(o.height)));
    Write(out, PhoneIdentity(kSimImei));

    EncodeOptions enc;
    enc.pixelFormat = o.format;
    enc.form = o.form;
    enc.compress = o.compress;
    ScreenEncoder encoder;
    // Null on the first pass, so the first frame is encoded whole and later ones only against what
    // changed.
    std::unique_ptr<TestPictureRows> previous;
    Bytes frame;
    // Stops early once the stream fails; frames of 0 writes only the hello and the identity.
    for (int i = 0; i < o.frames && out; ++i) {
        // Frame i is scrolled by i * scroll, so scroll 8 gives offsets 0, 8, 16 and so on.
        auto cur = std::make_unique<TestPictureRows>(o.width, o.height, i, i * o.scroll, previous.get());
        if (!encoder.EncodeInto(*cur, previous.get(), enc, frame))
            return false;
        Write(out, frame);
        // Only now does cur become previous, because the encoder needed the older picture for this
        // frame.
        previous = std::move(cur);
    }
    out.flush();
    // True only if every write and the flush left the stream good.
    return bool(out);
}

}  // namespace phonesim
