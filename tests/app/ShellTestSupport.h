#pragma once
// Fakes for the shell's tests: a tray that records what the desktop was asked, a command target
// that records what reached it, and small helpers for menus and deleted windows.
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>

#include "core/CommandTarget.h"
#include "app/TrayIcon.h"
#include "tests/QtPrinters.h"

// What every fake tray made while it is installed shares with the test.
struct FakeTrayDesktop {
    bool available = true;
    bool accepts = true;
    std::vector<TrayBackend::Request> requests;
    std::vector<QString> tips;
    TrayBackend* last = nullptr;
};

class FakeTrayBackend : public TrayBackend {
public:
    explicit FakeTrayBackend(std::shared_ptr<FakeTrayDesktop> desktop)
        : desktop_(std::move(desktop))
    {
        desktop_->last = this;
    }
    ~FakeTrayBackend() override
    {
        if (desktop_->last == this)
            desktop_->last = nullptr;
    }
    bool IsAvailable() const override { return desktop_->available; }
    bool Notify(Request request, const QIcon& icon, const QString& tip) override
    {
        desktop_->requests.push_back(request);
        desktop_->tips.push_back(tip);
        EXPECT_EQ(icon.isNull(), request == Request::Delete);
        return request == Request::Delete || desktop_->accepts;
    }

private:
    std::shared_ptr<FakeTrayDesktop> desktop_;
};

// Installs fake trays for every CTrayIcon made during its life.
class FakeTrayScope {
public:
    FakeTrayScope()
        : desktop(std::make_shared<FakeTrayDesktop>())
    {
        auto shared = desktop;
        previous_ = SetTrayBackendFactory([shared] { return std::make_unique<FakeTrayBackend>(shared); });
    }
    ~FakeTrayScope() { SetTrayBackendFactory(previous_); }
    std::shared_ptr<FakeTrayDesktop> desktop;

private:
    TrayBackendFactory previous_;
};

class RecordingTarget : public CommandTarget {
public:
    bool OnCommand(int id) override
    {
        commands.push_back(id);
        return true;
    }
    bool OnUpdateCommand(int id, CommandState& state) override
    {
        const auto found = states.find(id);
        if (found == states.end())
            return false;
        state = found->second;
        return true;
    }
    std::vector<int> commands;
    std::map<int, CommandState> states;
};

// A menu's item texts in order; separators as "-".
inline QStringList MenuTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

inline QAction* ItemWithId(const QMenu* menu, int id)
{
    for (QAction* action : menu->actions())
        if (!action->menu() && !action->isSeparator() && action->data().toInt() == id)
            return action;
    return nullptr;
}

// Windows closed with delete-on-close go at the next deferred-delete pass.
inline void FlushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
