/*
 * Keeps one process-wide factory in a function-local static; setting swaps it in and returns the
 * old one, opening calls it.
 */
#include "screen/SecondWindow.h"

#include <utility>

namespace {

SecondWindowFactory& Factory()
{
    static SecondWindowFactory factory;
    return factory;
}

} // namespace

SecondWindowFactory SetSecondWindowFactory(SecondWindowFactory factory)
{
    return std::exchange(Factory(), std::move(factory));
}

bool OpenSecondWindow(CPhoneLink* link)
{
    if (!Factory() || !link)
        return false;
    Factory()(link);
    return true;
}
