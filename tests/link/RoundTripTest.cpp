// Every pixel format, run-header form and compression, from the simulated phone's encoder through
// the engine into the frame buffer: what arrives is the picture after the format's quantisation.
#include <gtest/gtest.h>

#include "tests/link/LinkTestSupport.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/ScreenEncoder.h"

namespace {

using screen::RunHeaderForm;

struct RoundTripParam {
    int format;
    RunHeaderForm form;
    bool compress;
};

std::string Name(const ::testing::TestParamInfo<RoundTripParam>& info)
{
    const char* form = info.param.form == RunHeaderForm::Variable ? "Variable"
                       : info.param.form == RunHeaderForm::Fixed3 ? "Fixed3"
                                                                  : "Fixed4";
    return "Format" + std::to_string(info.param.format) + form + (info.param.compress ? "Zlib" : "Plain");
}

class RoundTrip : public ::testing::TestWithParam<RoundTripParam> {
protected:
    void SetUp() override
    {
        ClearSettings();
        link.SetView(&view);
        link.Feed(phonesim::PhoneHello(0x1F, 1, kW, kH));
        ASSERT_TRUE(link.IsConnected());
    }
    void ExpectFrameEquals(const phonesim::Picture& expected)
    {
        ASSERT_EQ(view.width, expected.width);
        ASSERT_EQ(view.height, expected.height);
        int mismatches = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (view.At(x, y) != expected.At(x, y) && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << view.At(x, y)
                                  << " != " << expected.At(x, y);
        EXPECT_EQ(mismatches, 0);
    }

    // Odd sizes so packed formats end on half pairs and rows do not align with runs.
    static constexpr int kW = 37;
    static constexpr int kH = 23;
    MemoryLink link;
    FakeLinkView view;
};

TEST_P(RoundTrip, FullPartialAndSkippingUpdatesArePixelExact)
{
    const auto p = GetParam();
    phonesim::EncodeOptions options;
    options.pixelFormat = p.format;
    options.form = p.form;
    options.compress = p.compress;
    phonesim::ScreenEncoder encoder;

    // A full update.
    const phonesim::Picture first = phonesim::TestPicture(kW, kH, 1);
    link.Feed(encoder.Encode(first, nullptr, options));
    ExpectFrameEquals(phonesim::QuantizePicture(p.format, first));

    // The next frame against the first: skip runs carry the unchanged pixels.
    const phonesim::Picture second = phonesim::TestPicture(kW, kH, 2, 3);
    link.Feed(encoder.Encode(second, &first, options));
    ExpectFrameEquals(phonesim::QuantizePicture(p.format, second));

    // A partial update of the top-left 20 x 10 pixels: the rest keeps the second frame. (Skip runs
    // refer to the decoder's row layout, so a region of another width carries literals only.)
    const phonesim::Picture third = phonesim::TestPicture(kW, kH, 9, 7);
    link.Feed(encoder.Encode(third, nullptr, options, 20, 10));
    phonesim::Picture expected = phonesim::QuantizePicture(p.format, second);
    const phonesim::Picture thirdQ = phonesim::QuantizePicture(p.format, third);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            expected.At(x, y) = thirdQ.At(x, y);
    ExpectFrameEquals(expected);
    EXPECT_TRUE(link.IsConnected());
    EXPECT_TRUE(link.writes.size() == 2u) << "only the hello answer is sent, no refresh";
}

std::vector<RoundTripParam> AllCombinations()
{
    std::vector<RoundTripParam> all;
    for (int format : {1, 2, 4, 8, 16})
        for (auto form : {RunHeaderForm::Variable, RunHeaderForm::Fixed3, RunHeaderForm::Fixed4})
            for (bool compress : {false, true})
                all.push_back({format, form, compress});
    return all;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, RoundTrip, ::testing::ValuesIn(AllCombinations()), Name);

}  // namespace
