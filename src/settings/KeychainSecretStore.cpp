#include "settings/KeychainSecretStore.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <qt5keychain/keychain.h>

struct KeychainSecretStore::Outcome {
    // Released on the store's thread once the job has ended; the fields below
    // are written before it and read only after it was acquired.
    QSemaphore finished;
    QKeychain::Error error = QKeychain::OtherError;
    QString value;        // a read that found the entry
    QString description;  // a failure, in words
};

namespace {

// How long the end of the application waits for the credential store thread
// to wind down. The thread is idle unless a call into the store hangs inside
// a job's start; it is then left to the end of the process.
constexpr unsigned long kShutdownLimitMs = 2000;

// Why a job failed, in words; QtKeychain's messages never hold the secret.
QString describeFailure(const QKeychain::Job& job)
{
    QString what;
    switch (job.error()) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        what = QStringLiteral("access to the system's credential store was denied");
        break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        what = QStringLiteral("no credential store is available on this system");
        break;
    default:
        what = QStringLiteral("the system's credential store reported an error");
        break;
    }
    const QString detail = job.errorString().trimmed();
    if (!detail.isEmpty())
        what += QStringLiteral(" (%1)").arg(detail);
    return what + QLatin1Char('.');
}

// One thread for the credential store jobs of the whole process, started at
// the first operation and ended when the application object goes. One, and
// the same for every store object: QtKeychain runs the process's jobs one at
// a time through a single executor, which belongs to whichever thread started
// the first job and learns on that thread's loop that a job has ended. Jobs
// started on another thread race with it, and once that loop has gone, jobs
// that were queued are never started. (The Secret Service library itself is
// not tied to a thread.)
class CredentialStoreThread {
public:
    // The object on that thread that owns the jobs.
    static QObject* jobOwner()
    {
        QMutexLocker lock(&mutex());
        if (!thread_) {
            thread_ = new QThread;
            thread_->setObjectName(QStringLiteral("credential store"));
            owner_ = new QObject;
            owner_->moveToThread(thread_);
            // Jobs still waiting for the store go with their owner once the
            // thread's loop has ended; their answers, should they ever come,
            // are never delivered then, as no loop runs on that thread.
            QObject::connect(thread_, &QThread::finished, owner_, &QObject::deleteLater);
            thread_->start();
            qAddPostRoutine(&CredentialStoreThread::stop);
        }
        return owner_;
    }

private:
    static void stop()
    {
        QMutexLocker lock(&mutex());
        if (!thread_)
            return;
        thread_->quit();
        // A thread that is still running cannot be destroyed; one stuck in a
        // call into the store stays to the end of the process.
        if (thread_->wait(kShutdownLimitMs))
            delete thread_;
        else
            left_running_ = thread_;
        thread_ = nullptr;
        owner_ = nullptr;
    }

    static QMutex& mutex()
    {
        static QMutex lock;
        return lock;
    }

    static inline QThread* thread_ = nullptr;
    static inline QObject* owner_ = nullptr;
    static inline QThread* left_running_ = nullptr;
};

} // namespace

KeychainSecretStore::KeychainSecretStore(const QString& service, std::chrono::milliseconds answer_limit)
    : service_(service)
    , answer_limit_(answer_limit)
{
}

bool KeychainSecretStore::run(bool writing, const QString& value, const std::shared_ptr<Outcome>& outcome)
{
    QObject* const owner = CredentialStoreThread::jobOwner();

    // QtKeychain jobs report through the event loop of the thread they were
    // started on: the credential store thread. The outcome is shared, so a
    // job that ends after the caller has given up writes into memory that is
    // still there.
    QMetaObject::invokeMethod(
        owner,
        [jobs = owner, service = service_, writing, value, outcome] {
            QKeychain::Job* job = nullptr;
            if (writing) {
                auto* write_job = new QKeychain::WritePasswordJob(service, jobs);
                write_job->setTextData(value);
                job = write_job;
            } else {
                job = new QKeychain::ReadPasswordJob(service, jobs);
            }
            job->setAutoDelete(true);        // deleted once it has reported
            job->setInsecureFallback(false);  // never keep the key in a plain file
            job->setKey(QString::fromLatin1(KeychainSecretStore::kEntryKey));
            QObject::connect(job, &QKeychain::Job::finished, job, [writing, outcome](QKeychain::Job* done) {
                outcome->error = done->error();
                if (done->error() == QKeychain::NoError) {
                    if (!writing)
                        outcome->value = static_cast<QKeychain::ReadPasswordJob*>(done)->textData();
                } else {
                    outcome->description = describeFailure(*done);
                }
                outcome->finished.release();
            });
            job->start();
        },
        Qt::QueuedConnection);

    // Blocks this thread without running any of its events.
    return outcome->finished.tryAcquire(1, int(answer_limit_.count()));
}

QString KeychainSecretStore::limitInWords() const
{
    const long long seconds = (answer_limit_.count() + 999) / 1000;
    return QStringLiteral("%1 %2").arg(seconds).arg(seconds == 1 ? QStringLiteral("second")
                                                                  : QStringLiteral("seconds"));
}

SecretStore::ReadResult KeychainSecretStore::read()
{
    const auto outcome = std::make_shared<Outcome>();
    ReadResult result;
    if (!run(false, QString(), outcome)) {
        result.status = ReadResult::Status::Failed;
        result.error =
            QStringLiteral("the system's credential store did not answer within %1.").arg(limitInWords());
        return result;
    }
    switch (outcome->error) {
    case QKeychain::NoError:
        result.status = ReadResult::Status::Found;
        result.value = outcome->value;
        break;
    case QKeychain::EntryNotFound:
        result.status = ReadResult::Status::Missing;
        break;
    default:
        result.status = ReadResult::Status::Failed;
        result.error = outcome->description;
        break;
    }
    return result;
}

SecretStore::WriteResult KeychainSecretStore::write(const QString& value)
{
    const auto outcome = std::make_shared<Outcome>();
    WriteResult result;
    if (!run(true, value, outcome)) {
        result.status = WriteResult::Status::Unanswered;
        result.waited = limitInWords();
    } else if (outcome->error != QKeychain::NoError) {
        result.status = WriteResult::Status::Failed;
        result.error = outcome->description;
    }
    return result;
}
