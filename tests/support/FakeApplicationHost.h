#pragma once

#include "platform/ApplicationHost.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace sorvi::test {

// Records what the shell asks of the desktop; status items report their
// menu and removal. Installs itself for its scope.
class FakeApplicationHost final : public platform::ApplicationHost
{
public:
    struct Item final : platform::StatusItem
    {
        explicit Item(FakeApplicationHost& host)
            : host(host)
        {
            ++host.liveItems;
            ++host.itemsMade;
        }
        ~Item() override { --host.liveItems; }
        void setToolTip(const QString& text) override { toolTip = text; }
        void setMenu(const QList<platform::StatusMenuEntry>& entries) override
        {
            menu = entries;
            ++host.menusSet;
        }
        FakeApplicationHost& host;
        QString toolTip;
        QList<platform::StatusMenuEntry> menu;
    };

    FakeApplicationHost() { platform::setApplicationHost(this); }
    ~FakeApplicationHost() override { platform::setApplicationHost(nullptr); }

    void setActivationPolicy(platform::ActivationPolicy value) override
    {
        policy = value;
        calls << QStringLiteral("setActivationPolicy");
    }
    platform::ActivationPolicy activationPolicy() const override { return policy; }
    void activate() override { calls << QStringLiteral("activate"); }
    void bringAllWindowsToFront() override { calls << QStringLiteral("bringAllWindowsToFront"); }
    bool bringWindowForward(const QString& identifier) override
    {
        calls << QStringLiteral("bringWindowForward:") + identifier;
        return openWindows.contains(identifier);
    }
    void terminate() override { calls << QStringLiteral("terminate"); }
    std::unique_ptr<platform::StatusItem> makeStatusItem() override
    {
        auto item = std::make_unique<Item>(*this);
        lastItem = item.get();
        return item;
    }

    platform::ActivationPolicy policy = platform::ActivationPolicy::regular;
    QStringList calls;
    QStringList openWindows;
    int liveItems = 0;
    int itemsMade = 0;
    int menusSet = 0;
    Item* lastItem = nullptr;
};

} // namespace sorvi::test
