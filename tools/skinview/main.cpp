// Shows a phone inside a skin without the main window: connects to a phone over TCP on loopback
// (normally the simulated phone), decodes its screen and hands every frame to a skin window. Clicks
// on the skin go back to the phone. For checking skins by eye and for screenshots of the demo.
//   velmar-skinview SKIN_FILE PORT
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QFileInfo>

#include "link/TcpLink.h"
#include "screen/KeyInput.h"
#include "screen/PhoneFrameBuffer.h"
#include "screen/PointerInput.h"
#include "screen/SkinnedWindow.h"
#include "screen/ViewInputHost.h"

namespace {

// Just enough of a phone view: the frame buffer, the attached link and the skin window.
class SkinOnlyView : public PhoneLinkView, public ViewInputHost {
public:
    explicit SkinOnlyView(CSkinnedWindow* window) : window_(window) {}

    void SetScreenSize(int width, int height) override
    {
        buffer_.SetScreenSize(width, height, [this](const FrameBits& bits) {
            if (link_)
                window_->OnFrameBufferChanged(bits);
        });
    }
    void AttachConnection(CPhoneLink* link) override
    {
        link_ = link;
        window_->OnFrameBufferChanged(buffer_.GetFrameBits());
    }
    void OnConnectionLost(CPhoneLink*) override
    {
        window_->ReleaseHeldInput();
        link_ = nullptr;
        window_->OnFrameBufferChanged({});
    }
    void PostConnectFromPc(int) override {}
    void SetPixelFormatCode(int) override {}
    void ApplyStreamSettings() override {}
    void PostPasswordRequest() override {}
    void PostPhoneData(uint32_t) override {}
    FrameBits GetFrameBits() override { return buffer_.GetFrameBits(); }
    void OnNewFrame(int, int, int, int) override
    {
        if (link_)
            window_->OnNewFrame(buffer_.GetFrameBits(), {0, 0, buffer_.Width(), buffer_.Height()});
    }
    std::string RememberedPassword(const std::string&) override { return {}; }

    CPhoneLink* ActiveLink() const override { return link_; }
    void SetTimer(int, int) override {}
    void KillTimer(int) override {}

private:
    CSkinnedWindow* window_;
    PhoneFrameBuffer buffer_;
    CPhoneLink* link_ = nullptr;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool portOk = false;
    const quint16 port = args.size() == 3 ? args[2].toUShort(&portOk) : 0;
    if (!portOk || port == 0) {
        std::fprintf(stderr, "usage: %s SKIN_FILE PORT\n", argv[0]);
        return 2;
    }
    const QString skin = QFileInfo(args[1]).absoluteFilePath();
    CSkinnedWindow window(nullptr, QFileInfo(skin).absolutePath());
    SkinOnlyView view(&window);
    KeyInput keys(view);
    PointerInput pointer(view);
    ViewSkinInput input(keys, pointer);
    window.SetInputTarget(&input);
    if (!window.LoadSkinFile(skin)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(skin));
        return 1;
    }
    window.move(40, 40);
    window.show();
    CTcpClientLink link;
    link.SetView(&view);
    if (!link.Connect(QStringLiteral("127.0.0.1"), port))
        return 1;
    return app.exec();
}
