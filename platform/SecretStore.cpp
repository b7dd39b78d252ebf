/*
 * Keeps secrets in the desktop keyring through QtKeychain, and holds the program's one store in a
 * mutex-guarded static slot. Read, Write and Remove each build a keychain job and pass it to Run.
 * Run starts the job on the store's worker thread and blocks on a future until the job finishes or
 * the wait runs out. The default store is made on first use and dropped before the application
 * object goes away.
 */
#include "platform/SecretStore.h"

#include <chrono>
#include <future>
#include <mutex>

#include <QCoreApplication>
#include <QThread>

#include <qt6keychain/keychain.h>

namespace {

// A missing backend, or one that is not built in, counts as Unavailable; every other error counts
// as Failed.
SecretResult FromKeychain(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError: return SecretResult::Ok;
    case QKeychain::EntryNotFound: return SecretResult::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: return SecretResult::Unavailable;
    default: return SecretResult::Failed;
    }
}

// Defaults to Failed, so a Run that times out reports Failed with empty text.
struct JobOutcome {
    SecretResult result = SecretResult::Failed;
    QString text;
};

class KeyringSecretStore : public SecretStore {
public:
    KeyringSecretStore(const QString& service, int waitMilliseconds)
        : service_(service), wait_(waitMilliseconds)
    {
        worker_.setObjectName(QStringLiteral("keyring"));
        worker_.start();
    }
    ~KeyringSecretStore() override
    {
        worker_.quit();
        worker_.wait();
    }

    SecretResult Read(const QString& key, QString& secret) override
    {
        auto* job = new QKeychain::ReadPasswordJob(service_);
        const JobOutcome outcome = Run(job, key, [job] { return job->textData(); });
        if (outcome.result == SecretResult::Ok)
            secret = outcome.text;
        return outcome.result;
    }

    SecretResult Write(const QString& key, const QString& secret) override
    {
        auto* job = new QKeychain::WritePasswordJob(service_);
        job->setTextData(secret);
        return Run(job, key, {}).result;
    }

    SecretResult Remove(const QString& key) override
    {
        const SecretResult r = Run(new QKeychain::DeletePasswordJob(service_), key, {}).result;
        // Removing a key that was never stored counts as success.
        return r == SecretResult::NotFound ? SecretResult::Ok : r;
    }

private:
    // The job lives and ends on the worker thread (it deletes itself when done); the caller only
    // waits for the outcome, which outlives a job that answers after the wait gave up.
    JobOutcome Run(QKeychain::Job* job, const QString& key, std::function<QString()> text)
    {
        // A worker that could not be made (no room for its stack) would never answer: the
        // keyring is out of reach until it can be made, and nobody waits for it meanwhile.
        if (!worker_.isRunning())
            worker_.start();
        if (!worker_.isRunning()) {
            delete job;
            return {SecretResult::Unavailable, {}};
        }
        // Never falls back to an unprotected store when no keyring answers.
        job->setInsecureFallback(false);
        job->setAutoDelete(true);
        job->setKey(key);
        // Shared with the finished handler, which may run after Run has returned on a timeout; the
        // shared pointer keeps the promise alive until then.
        auto promise = std::make_shared<std::promise<JobOutcome>>();
        std::future<JobOutcome> future = promise->get_future();
        // A direct connection runs the handler on the worker thread, where the job emits finished,
        // so the caller's event loop is never needed.
        QObject::connect(
            job, &QKeychain::Job::finished, job,
            [promise, text](QKeychain::Job* done) {
                JobOutcome o;
                o.result = FromKeychain(done->error());
                if (o.result == SecretResult::Ok && text)
                    o.text = text();
                promise->set_value(std::move(o));
            },
            Qt::DirectConnection);
        // The job must be moved before it starts; the start is queued so that it runs in the
        // worker's event loop.
        job->moveToThread(&worker_);
        QMetaObject::invokeMethod(job, [job] { job->start(); }, Qt::QueuedConnection);
        if (future.wait_for(std::chrono::milliseconds(wait_)) != std::future_status::ready)
            return {};
        return future.get();
    }

    QString service_;
    int wait_;
    QThread worker_;
};

struct StoreSlot {
    std::mutex mutex;
    std::unique_ptr<SecretStore> store;
};

StoreSlot& Slot()
{
    static StoreSlot slot;
    return slot;
}

// The keyring's thread ends with the application object, not at static destruction.
void DropStoreAtExit()
{
    // Declared before the lock, so the old store is destroyed only after the lock is released,
    // when gone leaves scope.
    std::unique_ptr<SecretStore> gone;
    std::lock_guard lock(Slot().mutex);
    gone.swap(Slot().store);
}

}  // namespace

std::unique_ptr<SecretStore> MakeKeyringSecretStore(const QString& service, int waitMilliseconds)
{
    return std::make_unique<KeyringSecretStore>(service, waitMilliseconds);
}

SecretStore& CurrentSecretStore()
{
    StoreSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.store) {
        slot.store = MakeKeyringSecretStore(QStringLiteral("Harnwick Velmar"));
        if (QCoreApplication::instance())
            qAddPostRoutine(DropStoreAtExit);
    }
    return *slot.store;
}

// Passing null makes the next CurrentSecretStore call build the keyring store again.
std::unique_ptr<SecretStore> SetSecretStore(std::unique_ptr<SecretStore> store)
{
    StoreSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    std::unique_ptr<SecretStore> previous = std::move(slot.store);
    slot.store = std::move(store);
    return previous;
}
