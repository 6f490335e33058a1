// The rules of retrying and of the error texts, without a network.

#include "chat/RetryPolicy.h"
#include "chat/ServiceError.h"

#include <QtTest>

#include <string>

namespace {

// A CR LF is added to each row line before it reaches addLine, so rows can be written as bare
// header lines.
ReplyHeaders headersFrom(const QStringList& lines)
{
    ReplyHeaders headers;
    for (const QString& line : lines)
        headers.addLine(line.toStdString() + "\r\n");
    return headers;
}

// A fixed "now" for the HTTP date form of retry-after.
constexpr std::time_t kNow = 1'700'000'000;  // Tue, 14 Nov 2023 22:13:20 GMT

}  // namespace

// Registers the enum with Qt's meta-type system, which addColumn<AttemptFailure> and QFETCH need
// in order to store it in the data table.
Q_DECLARE_METATYPE(AttemptFailure)

class TestRetryPolicy : public QObject {
    Q_OBJECT

private slots:
    void shouldRetry_data();
    void shouldRetry();
    void headerNamesIgnoreCase();
    void waitBeforeRetry_data();
    void waitBeforeRetry();
    void backOffStaysInItsRange();
    void statusErrorText_data();
    void statusErrorText();
};

// Time-outs and connection failures retry. Among statuses, 408, 409, 429 and 500 to 599 retry, and
// other 4xx and 3xx codes are final. An x-should-retry value of exactly "true" or "false"
// overrides the status; the header name may be in any case.
void TestRetryPolicy::shouldRetry_data()
{
    QTest::addColumn<AttemptFailure>("failure");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<bool>("expected");

    const auto S = AttemptFailure::Status;
    // Failures that are not a status carry 0, since there is no reply status for them.
    QTest::newRow("time-out") << AttemptFailure::Timeout << 0 << QStringList() << true;
    QTest::newRow("connection") << AttemptFailure::Connection << 0 << QStringList() << true;
    QTest::newRow("400") << S << 400 << QStringList() << false;
    QTest::newRow("401") << S << 401 << QStringList() << false;
    QTest::newRow("404") << S << 404 << QStringList() << false;
    QTest::newRow("407") << S << 407 << QStringList() << false;
    QTest::newRow("408") << S << 408 << QStringList() << true;
    QTest::newRow("409") << S << 409 << QStringList() << true;
    QTest::newRow("410") << S << 410 << QStringList() << false;
    QTest::newRow("428") << S << 428 << QStringList() << false;
    QTest::newRow("429") << S << 429 << QStringList() << true;
    QTest::newRow("499") << S << 499 << QStringList() << false;
    QTest::newRow("500") << S << 500 << QStringList() << true;
    QTest::newRow("503") << S << 503 << QStringList() << true;
    QTest::newRow("599") << S << 599 << QStringList() << true;
    QTest::newRow("302 is final") << S << 302 << QStringList() << false;
    QTest::newRow("false stops 500") << S << 500 << QStringList{"x-should-retry: false"} << false;
    QTest::newRow("false stops 429") << S << 429 << QStringList{"X-Should-Retry:false"} << false;
    QTest::newRow("true retries 400") << S << 400 << QStringList{"x-should-retry: true"} << true;
    QTest::newRow("true retries 302") << S << 302 << QStringList{"X-SHOULD-RETRY: true"} << true;
    // Only the exact words count; anything else leaves the status to decide.
    QTest::newRow("TRUE is no word") << S << 400 << QStringList{"x-should-retry: TRUE"} << false;
    QTest::newRow("1 is no word") << S << 400 << QStringList{"x-should-retry: 1"} << false;
    QTest::newRow("empty is no word") << S << 500 << QStringList{"x-should-retry:"} << true;
}

void TestRetryPolicy::shouldRetry()
{
    QFETCH(AttemptFailure, failure);
    QFETCH(int, status);
    QFETCH(QStringList, headers);
    QFETCH(bool, expected);
    // shouldRetry is called on the type, so no RetryPolicy object is built for it.
    QCOMPARE(RetryPolicy::shouldRetry(failure, status, headersFrom(headers)), expected);
}

// The same name is added in two cases, and a lookup in a third case returns the first value, 250.
// So names compare without case and the earlier of two entries wins, while retry-after does not
// match retry-after-ms by prefix.
void TestRetryPolicy::headerNamesIgnoreCase()
{
    ReplyHeaders headers;
    headers.add("Retry-After-Ms", "250");
    headers.add("retry-after-ms", "999");
    QCOMPARE(headers.value("RETRY-AFTER-MS").value_or(""), std::string("250"));
    QVERIFY(!headers.value("retry-after").has_value());
}

// Jitter example: with no retries made, 500 × (1 − 0.5/4) = 437.5, expected as 438, and u =
// 0.999999 gives 375.0001, expected as 375. So the result is rounded to the nearest millisecond.
void TestRetryPolicy::waitBeforeRetry_data()
{
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<int>("retriesMade");
    QTest::addColumn<double>("randomUnit");
    QTest::addColumn<int>("expectedMs");

    // Back-off: 0.5 s doubled per retry made, at most 8 s, times 1 - u/4.
    QTest::newRow("first, no jitter") << QStringList() << 0 << 0.0 << 500;
    QTest::newRow("second, no jitter") << QStringList() << 1 << 0.0 << 1000;
    QTest::newRow("first, half jitter") << QStringList() << 0 << 0.5 << 438;
    QTest::newRow("first, most jitter") << QStringList() << 0 << 0.999999 << 375;
    QTest::newRow("capped at 8 s") << QStringList() << 4 << 0.0 << 8000;
    // A count of 1000 would double far past any integer type, yet the expected result is still the
    // 8000 cap.
    QTest::newRow("far past the cap") << QStringList() << 1000 << 0.0 << 8000;

    // What the reply asks for, taken as it is (no jitter).
    QTest::newRow("ms") << QStringList{"retry-after-ms: 1500"} << 0 << 0.9 << 1500;
    // 12.5 ms rounds to 13, and u = 0.9 leaves it untouched.
    QTest::newRow("ms fraction") << QStringList{"retry-after-ms: 12.5"} << 1 << 0.9 << 13;
    QTest::newRow("seconds") << QStringList{"retry-after: 3"} << 0 << 0.9 << 3000;
    QTest::newRow("seconds fraction") << QStringList{"retry-after: 0.25"} << 0 << 0.9 << 250;
    QTest::newRow("exactly 60 s") << QStringList{"retry-after: 60"} << 0 << 0.0 << 60000;
    // With both headers present the millisecond one is used: 20, not 7000.
    QTest::newRow("ms wins over seconds")
        << QStringList{"retry-after: 7", "retry-after-ms: 20"} << 0 << 0.0 << 20;
    QTest::newRow("unreadable ms falls to seconds")
        << QStringList{"retry-after-ms: soon", "retry-after: 2"} << 0 << 0.0 << 2000;
    // The date lies ten seconds after kNow, which gives 10000 ms.
    QTest::newRow("HTTP date")
        << QStringList{"retry-after: Tue, 14 Nov 2023 22:13:30 GMT"} << 0 << 0.0 << 10000;

    // Outside (0, 60 s]: back-off instead.
    QTest::newRow("zero") << QStringList{"retry-after: 0"} << 0 << 0.0 << 500;
    QTest::newRow("zero ms") << QStringList{"retry-after-ms: 0"} << 1 << 0.0 << 1000;
    QTest::newRow("negative") << QStringList{"retry-after: -5"} << 0 << 0.0 << 500;
    QTest::newRow("above 60 s") << QStringList{"retry-after: 60.5"} << 0 << 0.0 << 500;
    QTest::newRow("above 60 s in ms") << QStringList{"retry-after-ms: 60001"} << 0 << 0.0 << 500;
    // This date is before kNow, so the wait would be negative and the 500 ms back-off is used.
    QTest::newRow("date in the past")
        << QStringList{"retry-after: Tue, 14 Nov 2023 22:00:00 GMT"} << 0 << 0.0 << 500;
    QTest::newRow("not a number") << QStringList{"retry-after: later"} << 0 << 0.0 << 500;
    QTest::newRow("nan") << QStringList{"retry-after: nan"} << 0 << 0.0 << 500;
    QTest::newRow("inf") << QStringList{"retry-after-ms: inf"} << 0 << 0.0 << 500;
}

void TestRetryPolicy::waitBeforeRetry()
{
    QFETCH(QStringList, headers);
    QFETCH(int, retriesMade);
    QFETCH(double, randomUnit);
    QFETCH(int, expectedMs);
    const RetryPolicy policy;
    // A default-built policy is used, so its defaults are the 500 ms start and 8 s cap the table
    // assumes. u and the fixed kNow are passed in, which keeps jitter and date rows repeatable.
    const auto wait = policy.waitBeforeRetry(headersFrom(headers), retriesMade, randomUnit, kNow);
    QCOMPARE(static_cast<int>(wait.count()), expectedMs);
}

// The jitter only shortens, by at most a quarter (to the millisecond), and
// follows shortened settings the same way.
void TestRetryPolicy::backOffStaysInItsRange()
{
    // initialWait and maxWait are public fields, so a non-const policy can shrink them. First
    // retry: 40 ms × (1 − u/4) lies in (30, 40]. Third retry: 40 doubled twice is 160, capped at
    // 100, and jitter brings it down to no less than 75.
    RetryPolicy policy;
    policy.initialWait = std::chrono::milliseconds(40);
    policy.maxWait = std::chrono::milliseconds(100);
    for (double u = 0.0; u < 1.0; u += 0.01) {
        const auto first = policy.waitBeforeRetry({}, 0, u, kNow).count();
        QVERIFY2(first >= 30 && first <= 40, qPrintable(QString::number(first)));
        const auto third = policy.waitBeforeRetry({}, 2, u, kNow).count();
        QVERIFY2(third >= 75 && third <= 100, qPrintable(QString::number(third)));
    }
}

// A null QString means no text is expected. A JSON body is rewritten compactly after "Error code:
// N - ", a body that is not JSON comes back trimmed and without that prefix, and an empty body
// gives "Error code: N" alone.
void TestRetryPolicy::statusErrorText_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    QTest::newRow("JSON error object")
        << 401
        << QByteArray(R"({"error": {"message": "Incorrect API key provided.", "type": "invalid_request_error", "param": null, "code": "invalid_api_key"}})")
        << QString(R"(Error code: 401 - {"error":{"message":"Incorrect API key provided.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})");
    QTest::newRow("JSON keeps member order and numbers")
        << 429 << QByteArray("\n {\"b\": 1.50, \"a\": [true, 10]} \n")
        << QString(R"(Error code: 429 - {"b":1.5,"a":[true,10]})");
    QTest::newRow("JSON text scalar") << 500 << QByteArray(R"("overloaded")")
                                      << QString(R"(Error code: 500 - "overloaded")");
    QTest::newRow("JSON null") << 500 << QByteArray("null") << QString("Error code: 500 - null");
    QTest::newRow("JSON non-ASCII as characters")
        << 400 << QByteArray(R"({"message":"Cl\u00e9 invalide \u2014 r\u00e9essayez","x":"caf)" "\xc3\xa9" R"("})")
        << QString::fromUtf8("Error code: 400 - {\"message\":\"Cl\u00e9 invalide \u2014 r\u00e9essayez\",\"x\":\"caf\u00e9\"}");
    QTest::newRow("not JSON: trimmed text alone")
        << 502 << QByteArray("  <html>Bad gateway</html>\r\n\n") << QString("<html>Bad gateway</html>");
    QTest::newRow("not JSON: wide white space trimmed")
        << 503 << QByteArray("\xc2\xa0Service unavailable\xe3\x80\x80")
        << QString("Service unavailable");
    QTest::newRow("not JSON: inner line break kept")
        << 500 << QByteArray("line one\nline two\n") << QString("line one\nline two");
    QTest::newRow("broken JSON is text") << 500 << QByteArray(R"({"error": )")
                                         << QString(R"({"error":)");
    // The values are counted before any is built; too many give no text
    // (the reply counts as too large).
    const QByteArray values = "[0" + QByteArray(int(kMaxErrorBodyValues) - 2, ',').replace(",", ",0");
    QTest::newRow("JSON of as many values as are written out")
        << 400 << values + "]" << QString("Error code: 400 - " + values + "]");
    // One more zero passes the limit, so no text is expected.
    QTest::newRow("JSON of one value more") << 400 << values + ",0]" << QString();
    // Left unclosed, the same many values do not parse and come back as text, so the count does
    // not stop an unparsable body from being returned.
    QTest::newRow("broken JSON of more values is text")
        << 400 << values + ",0" << QString(values + ",0");
    QTest::newRow("empty") << 404 << QByteArray() << QString("Error code: 404");
    QTest::newRow("white space only") << 500 << QByteArray(" \r\n\t ") << QString("Error code: 500");
}

void TestRetryPolicy::statusErrorText()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    // The leading :: selects the free function; unqualified, the name would find this slot
    // instead.
    const std::optional<std::string> text =
        ::statusErrorText(status, std::string_view(body.data(), body.size()));
    QCOMPARE(text.has_value(), !expected.isNull());
    if (text)
        QCOMPARE(QString::fromStdString(*text), expected);
}

// Builds a main with a core application and no GUI; the moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestRetryPolicy)
#include "test_retry_policy.moc"
