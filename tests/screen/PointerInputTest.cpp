/*
 * Drives PointerInput with scripted mouse, focus and link events and checks, byte for byte, the
 * pointer frames that reach each phone link. Apply routes every scripted step into PointerInput,
 * which maps client points through a ScreenPlacement to phone pixels and writes frames of kind 1
 * (press), 0 (move) or 2 (release) to the host's link. The cases cover presses on or past the
 * frame around the screen, drags clamped to the edges, zooms outside 1 to 4, each way a press can
 * end, and a press that stays with the link it began on. ClientToPhone is also checked alone at
 * extreme integers.
 */
#include <climits>

#include <gtest/gtest.h>

#include "screen/PointerInput.h"
#include "tests/screen/InputTestSupport.h"

namespace {

// One scripted event. held only matters for Move: false reports the button already up, which the
// cases use to end a press on a move.
struct Step {
    enum Kind { Press, Move, Release, ReleaseAnywhere, FocusLost, DropLink, Reattach } kind;
    QPoint at;
    bool held = true;
};
Step Press(int x, int y) { return {Step::Press, {x, y}}; }
Step Drag(int x, int y) { return {Step::Move, {x, y}, true}; }
Step Hover(int x, int y) { return {Step::Move, {x, y}, false}; }
Step Release(int x, int y) { return {Step::Release, {x, y}}; }
Step ReleasedAnywhere() { return {Step::ReleaseAnywhere, {}}; }
Step FocusLost() { return {Step::FocusLost, {}}; }
Step DropLink() { return {Step::DropLink, {}}; }
Step Reattach() { return {Step::Reattach, {}}; }

// DropLink and Reattach act on the host rather than on PointerInput, so the test sees how the
// pointer reacts when the host's link changes between events.
void Apply(PhoneRig& rig, PointerInput& pointer, const ScreenPlacement& placement, const Step& s)
{
    switch (s.kind) {
    case Step::Press: pointer.OnLButtonDown(s.at, placement); break;
    case Step::Move: pointer.OnMouseMove(s.at, s.held, placement); break;
    case Step::Release: pointer.OnLButtonUp(s.at, placement); break;
    case Step::ReleaseAnywhere: pointer.OnMouseReleaseAnywhere(); break;
    case Step::FocusLost: pointer.OnFocusLost(); break;
    case Step::DropLink: rig.host.link = nullptr; break;
    case Step::Reattach: rig.host.link = &rig.link; break;
    }
}

// Width and height default to a 240 x 320 phone screen; the zoom is passed through unchecked, so
// the cases can hand in 0, 5 or negative values.
ScreenPlacement Placed(int x, int y, int zoom, int width = 240, int height = 320)
{
    ScreenPlacement p;
    p.origin = QPoint(x, y);
    p.zoom = zoom;
    p.width = width;
    p.height = height;
    return p;
}

class PointerInputTest : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
    void TearDown() override { ClearSettings(); }
};

TEST_F(PointerInputTest, MouseBecomesExactFrames)
{
    // frames lists every frame expected on the link, in order; an empty list means nothing may be
    // written. Worked example: origin (3, 2) at zoom 2 maps client (101, 51) to ((101 - 3) / 2,
    // (51 - 2) / 2) = (49, 24), with the half dropped.
    struct Case {
        const char* name;
        Phone phone;
        ScreenPlacement placement;
        std::vector<Step> steps;
        std::vector<Bytes> frames;
    } cases[] = {
        {"zoom 2, screen drawn at the client corner", Phone::Plain, Placed(0, 0, 2),
         {Press(101, 51), Drag(121, 71), Release(121, 71)},
         {PointerFrame(1, 50, 25), PointerFrame(0, 60, 35), PointerFrame(2, 60, 35)}},
        {"zoom 2, the drawing offset is taken off", Phone::Plain, Placed(3, 2, 2),
         {Press(101, 51), Release(101, 51)}, {PointerFrame(1, 49, 24), PointerFrame(2, 49, 24)}},
        {"a press on the frame around the screen is not sent", Phone::Plain, Placed(3, 2, 1),
         {Press(2, 40), Drag(50, 50), Release(50, 50), Press(40, 1), Release(40, 1)}, {}},
        {"a press past the last pixel is not sent", Phone::Plain, Placed(3, 2, 1),
         {Press(243, 100), Release(243, 100), Press(100, 322), Release(100, 322)}, {}},
        {"the last pixel is on the screen", Phone::Plain, Placed(3, 2, 1),
         {Press(242, 321), Release(242, 321)}, {PointerFrame(1, 239, 319), PointerFrame(2, 239, 319)}},
        {"a drag off the screen stays on its edges", Phone::Plain, Placed(3, 2, 3),
         {Press(30, 30), Drag(-40, 5000), Drag(5000, -7), Release(-1, -1)},
         {PointerFrame(1, 9, 9), PointerFrame(0, 0, 319), PointerFrame(0, 239, 0), PointerFrame(2, 0, 0)}},
        {"released outside the window", Phone::Plain, Placed(3, 2, 1),
         {Press(50, 50), Release(-300, 9000)}, {PointerFrame(1, 47, 48), PointerFrame(2, 0, 319)}},
        {"released where the view does not see it", Phone::Plain, Placed(3, 2, 1),
         {Press(50, 50), Drag(60, 70), ReleasedAnywhere(), Release(60, 70), Drag(61, 71)},
         {PointerFrame(1, 47, 48), PointerFrame(0, 57, 68), PointerFrame(2, 57, 68)}},
        {"focus lost during a press", Phone::Plain, Placed(3, 2, 1),
         {Press(50, 50), FocusLost(), Drag(90, 90), Release(90, 90), FocusLost()},
         {PointerFrame(1, 47, 48), PointerFrame(2, 47, 48)}},
        {"the button found up on a move", Phone::Plain, Placed(3, 2, 1),
         {Press(50, 50), Hover(70, 80), Release(70, 80)}, {PointerFrame(1, 47, 48), PointerFrame(2, 67, 78)}},
        {"a second press without a release ends the first", Phone::Plain, Placed(3, 2, 1),
         {Press(50, 50), Press(80, 90), Release(80, 90)},
         {PointerFrame(1, 47, 48), PointerFrame(2, 47, 48), PointerFrame(1, 77, 88), PointerFrame(2, 77, 88)}},
        {"moving with the button up sends nothing", Phone::Plain, Placed(3, 2, 1),
         {Hover(50, 50), Drag(60, 60), Release(60, 60)}, {}},
        {"zoom 0 counts as 1", Phone::Plain, Placed(3, 2, 0), {Press(13, 12)}, {PointerFrame(1, 10, 10)}},
        {"zoom 5 counts as 1", Phone::Plain, Placed(3, 2, 5), {Press(13, 12)}, {PointerFrame(1, 10, 10)}},
        {"negative zoom counts as 1", Phone::Plain, Placed(3, 2, -2), {Press(13, 12)}, {PointerFrame(1, 10, 10)}},
        {"no usable screen size", Phone::Plain, Placed(3, 2, 1, 0, 320), {Press(13, 12), Release(13, 12)}, {}},
        {"no link", Phone::None, Placed(3, 2, 1), {Press(13, 12), Release(13, 12)}, {}},
        {"link gone during a press: the press is over", Phone::Plain, Placed(3, 2, 1),
         {Press(13, 12), DropLink(), Drag(20, 20), Reattach(), Drag(30, 30), Release(30, 30)},
         {PointerFrame(1, 10, 10)}},
    };
    // Each case gets a fresh rig and PointerInput, so no press left open by one case carries into
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneRig rig(c.phone);
        PointerInput pointer(rig.host);
        for (const Step& s : c.steps)
            Apply(rig, pointer, c.placement, s);
        EXPECT_EQ(Hex(rig.link.writes), Hex(c.frames));
    }
}

// The press began on rig.link, so its move and release must not go to the new link, and they are
// not sent to the old one either. Only a fresh press goes to the new link.
TEST_F(PointerInputTest, PressStaysWithItsLink)
{
    PhoneRig rig(Phone::Plain);
    MemoryLink other;
    PointerInput pointer(rig.host);
    const ScreenPlacement at = Placed(3, 2, 1);
    pointer.OnLButtonDown({13, 12}, at);
    rig.host.link = &other;  // another phone became the view's phone
    pointer.OnMouseMove({20, 20}, true, at);
    pointer.OnLButtonUp({20, 20}, at);
    EXPECT_TRUE(other.writes.empty());
    // Losing focus during this press sends its release at the press point (20, 20).
    pointer.OnLButtonDown({23, 22}, at);
    pointer.OnFocusLost();
    EXPECT_EQ(Hex(rig.link.writes), Hex({PointerFrame(1, 10, 10)}));
    EXPECT_EQ(Hex(other.writes), Hex({PointerFrame(1, 20, 20), PointerFrame(2, 20, 20)}));
}

TEST_F(PointerInputTest, EdgesAtEveryZoom)
{
    for (int zoom = 1; zoom <= 4; ++zoom) {
        SCOPED_TRACE(testing::Message() << "zoom " << zoom);
        PhoneRig rig(Phone::Plain);
        PointerInput pointer(rig.host);
        const ScreenPlacement at = Placed(3, 2, zoom);
        // A client pixel belongs to the screen only if it lies within origin plus 240 or 320 times
        // zoom; each of the three presses below falls just outside that area.
        const int right = 3 + 240 * zoom - 1, bottom = 2 + 320 * zoom - 1;  // last drawn client pixel
        pointer.OnLButtonDown({right + 1, 100}, at);  // just right of the screen
        pointer.OnLButtonDown({100, bottom + 1}, at);  // just below it
        pointer.OnLButtonDown({2, 2}, at);             // on the frame line
        EXPECT_TRUE(rig.link.writes.empty());
        pointer.OnLButtonDown({right, bottom}, at);
        pointer.OnMouseMove({3, 2}, true, at);
        // Client x = 3 + zoom - 1 is still the last client pixel of phone column 0, while y = 2 +
        // zoom is the first pixel of phone row 1, so the frame is (0, 1) at every zoom.
        pointer.OnMouseMove({3 + zoom - 1, 2 + zoom}, true, at);
        pointer.OnMouseMove({-1000, -1000}, true, at);
        pointer.OnMouseMove({right + 1000, bottom + 1000}, true, at);
        // The release lands outside the screen and is clamped to (239, 0), as the moves before it
        // were.
        pointer.OnLButtonUp({right + 1, 2 - 1}, at);
        EXPECT_EQ(Hex(rig.link.writes),
                  Hex({PointerFrame(1, 239, 319), PointerFrame(0, 0, 0), PointerFrame(0, 0, 1), PointerFrame(0, 0, 0),
                       PointerFrame(0, 239, 319), PointerFrame(2, 239, 0)}));
    }
}

TEST_F(PointerInputTest, ClientPointsFarOutside)
{
    struct Case {
        QPoint client;
        bool inside;
        QPoint phone;
    } cases[] = {
        {{INT_MIN, INT_MIN}, false, {0, 0}},
        {{INT_MAX, INT_MAX}, false, {239, 319}},
        {{INT_MIN, INT_MAX}, false, {0, 319}},
        {{3 + 2 * 120, 2 + 2 * 160}, true, {120, 160}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.x() << "," << c.client.y());
        // Even for points outside the screen, ClientToPhone writes the clamped phone point and
        // returns false; INT_MIN and INT_MAX must clamp to the edges without wrapping. The last
        // case, (243, 322) at zoom 2, lies inside and maps to (120, 160).
        QPoint phone(-1, -1);
        EXPECT_EQ(ClientToPhone(c.client, Placed(3, 2, 2), &phone), c.inside);
        EXPECT_EQ(phone, c.phone);
    }
    // A placement 5000 pixels high is refused as a whole, and the output point keeps its earlier
    // value.
    QPoint untouched(-1, -1);
    EXPECT_FALSE(ClientToPhone({10, 10}, Placed(3, 2, 1, 240, 5000), &untouched));
    EXPECT_EQ(untouched, QPoint(-1, -1));
}

TEST_F(PointerInputTest, RotatedPhoneGetsItsOwnCoordinates)
{
    // The link turns points for this screen; the view hands it screen pixels.
    PhoneRig rig(Phone::Plain, 360, 640);
    PointerInput pointer(rig.host);
    // At origin (3, 2) and zoom 1, the client point (13, 22) is screen pixel (10, 20). The link
    // turns it to (20, 349) for this 360 x 640 screen.
    pointer.OnLButtonDown({13, 22}, Placed(3, 2, 1, 360, 640));
    EXPECT_EQ(Hex(rig.link.writes), Hex({PointerFrame(1, 20, 349)}));
}

// SendPointerEvent passes phone coordinates straight to the link with no bounds check, so x = 500
// on a 240-wide screen goes out as given.
TEST_F(PointerInputTest, SenderForSkinWindowsPassesPointsOn)
{
    PhoneRig rig(Phone::Plain), none(Phone::None);
    PointerInput pointer(rig.host), noLink(none.host);
    pointer.SendPointerEvent(1, 500, 7);
    pointer.SendPointerEvent(0, 501, 8);
    pointer.SendPointerEvent(2, 502, 9);
    // With no link there is no frame to inspect; the expectation below only checks that this call
    // wrote nothing to rig's link.
    noLink.SendPointerEvent(1, 5, 5);
    EXPECT_EQ(Hex(rig.link.writes), Hex({PointerFrame(1, 500, 7), PointerFrame(0, 501, 8), PointerFrame(2, 502, 9)}));
}

}  // namespace
