#pragma once
// A proxy factory of the test's own, installed for the whole application while it lives: it counts
// the queries and names a proxy on a closed loopback port, so that a socket which asked fails
// there rather than reaching anything.
#include <atomic>

#include <QNetworkProxyFactory>

#include "tests/link/NetTestSupport.h"

class CountingProxyFactory {
public:
    CountingProxyFactory()
        : systemWasUsed_(QNetworkProxyFactory::usesSystemConfiguration())
    {
        QNetworkProxyFactory::setApplicationProxyFactory(new Factory(queries_, ClosedLoopbackPort()));
    }
    ~CountingProxyFactory()
    {
        QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
        QNetworkProxyFactory::setUseSystemConfiguration(systemWasUsed_);
    }
    CountingProxyFactory(const CountingProxyFactory&) = delete;
    CountingProxyFactory& operator=(const CountingProxyFactory&) = delete;

    int Queries() const { return queries_.load(); }

private:
    class Factory : public QNetworkProxyFactory {
    public:
        Factory(std::atomic<int>& queries, quint16 port) : queries_(queries), port_(port) {}
        QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery&) override
        {
            ++queries_;
            return {QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), port_)};
        }

    private:
        std::atomic<int>& queries_;
        quint16 port_;
    };

    std::atomic<int> queries_{0};
    bool systemWasUsed_;
};
