// The Open URL dialog offscreen, with a fake owner.
#include "tests/link/ui/SystemInfoTestSupport.h"

namespace {
// Records every call the dialog makes on its owner: the browser UID it reports, each URL sent with
// its services flag, and how many times the view was focused and the dialog reported itself gone.
struct FakeOwner : OpenUrlOwner {
    uint32_t browser = 0;
    std::vector<std::pair<QString, bool>> opened;
    int focus = 0, gone = 0;
    uint32_t BrowserUid() const override { return browser; }
    void OpenUrlInPhoneBrowser(const QString& url, bool services) override { opened.emplace_back(url, services); }
    void FocusView() override { ++focus; }
    void OpenUrlDialogGone() override { ++gone; }
};
}  // namespace

TEST(OpenUrlDialog, ServicesBoxFollowsTheBrowserAndEachPressSends)
{
    FakeOwner owner;
    auto* dialog = new COpenURL(&owner);
    dialog->show();
    EXPECT_EQ(dialog->UrlEdit()->text(), "http://");
    // The caret after the last character, nothing selected: typing goes on after "http://".
    EXPECT_FALSE(dialog->UrlEdit()->hasSelectedText());
    EXPECT_EQ(dialog->UrlEdit()->cursorPosition(), 7);
    EXPECT_EQ(dialog->focusWidget(), dialog->UrlEdit());
    dialog->UrlEdit()->insert("a");
    EXPECT_EQ(dialog->UrlEdit()->text(), "http://a");
    EXPECT_TRUE(dialog->ServicesBox()->isHidden());
    owner.browser = kWebBrowserUid;
    // Setting the owner's browser UID shows nothing by itself; the services box appears only once
    // DoDataExchange reads the owner again.
    dialog->DoDataExchange();
    EXPECT_FALSE(dialog->ServicesBox()->isHidden());
    dialog->UrlEdit()->setText("http://example.org/");
    dialog->ServicesBox()->setChecked(true);
    // Each press sends, focuses the view and leaves the dialog open, so two presses give two opens
    // and two focus calls.
    dialog->OnOpenUrl();
    dialog->OnOpenUrl();
    ASSERT_EQ(owner.opened.size(), 2u);
    EXPECT_EQ(owner.opened[0], std::make_pair(QString("http://example.org/"), true));
    EXPECT_EQ(owner.focus, 2);
    EXPECT_TRUE(dialog->isVisible());

    // With no owner a press sends nothing; the owner is put back before delete so that the single
    // gone call can be counted.
    dialog->SetOwner(nullptr);
    dialog->OnOpenUrl();
    EXPECT_EQ(owner.opened.size(), 2u);
    dialog->SetOwner(&owner);
    delete dialog;
    EXPECT_EQ(owner.gone, 1);
}
