#include "screen/FurtherFrame.h"

namespace {

FurtherFrameFactory& Current()
{
    static FurtherFrameFactory factory;
    return factory;
}

}  // namespace

FurtherFrameFactory SetFurtherFrameFactory(FurtherFrameFactory factory)
{
    FurtherFrameFactory previous = std::move(Current());
    Current() = std::move(factory);
    return previous;
}

bool OpenFurtherFrame(CPhoneLink* link)
{
    // A copy: the factory may replace itself while it runs.
    const FurtherFrameFactory factory = Current();
    if (!factory || !link)
        return false;
    factory(link);
    return true;
}
