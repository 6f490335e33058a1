#include "settings/KeychainSecretStore.h"

#include <QEventLoop>

#include <qt5keychain/keychain.h>

namespace {

// QtKeychain jobs report through the event loop; run one to its end in a
// loop of our own. User input stays queued meanwhile, so no key press or
// click reaches the window while a save or a read is half done.
void runToEnd(QKeychain::Job& job)
{
    job.setAutoDelete(false);        // the caller owns the job
    job.setInsecureFallback(false);  // never keep the key in a plain file
    job.setKey(QString::fromLatin1(KeychainSecretStore::kEntryKey));

    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
}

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

} // namespace

KeychainSecretStore::KeychainSecretStore(const QString& service)
    : service_(service)
{
}

SecretStore::ReadResult KeychainSecretStore::read()
{
    QKeychain::ReadPasswordJob job(service_);
    runToEnd(job);

    ReadResult result;
    switch (job.error()) {
    case QKeychain::NoError:
        result.status = ReadResult::Status::Found;
        result.value = job.textData();
        break;
    case QKeychain::EntryNotFound:
        result.status = ReadResult::Status::Missing;
        break;
    default:
        result.status = ReadResult::Status::Failed;
        result.error = describeFailure(job);
        break;
    }
    return result;
}

QString KeychainSecretStore::write(const QString& value)
{
    QKeychain::WritePasswordJob job(service_);
    job.setTextData(value);
    runToEnd(job);
    if (job.error() == QKeychain::NoError)
        return {};
    return describeFailure(job);
}
