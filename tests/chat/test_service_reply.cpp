// Reading the two success replies straight from their text: what the
// program takes from them, which of a repeated member counts, and which
// reason a reply that cannot be used is refused with, whatever lies after
// the part that is used.

#include "chat/ServiceError.h"
#include "chat/ServiceReply.h"

#include <QtTest>

namespace {

// The refusal texts are compared whole with what() of the caught error, so any change of wording
// in the reader must be made here too.
const QString kNotJson = "Unexpected reply from the service: the body is not JSON.";
const QString kNotObject = "Unexpected reply from the service: the body is not a JSON object.";
const QString kNoChoices = R"(Unexpected reply from the service: it has no "choices" list.)";
const QString kNoText =
    "Unexpected reply from the service: its first choice holds no message text.";
const QString kNoData = R"(Unexpected reply from the service: it has no "data" list.)";
const QString kNoId =
    R"(Unexpected reply from the service: a model in its "data" list has no text "id".)";

// A view over the array's bytes, valid only while that array lives; each test keeps its fetched
// body alive across the call.
std::string_view bytes(const QByteArray& data)
{
    return std::string_view(data.constData(), std::size_t(data.size()));
}

}  // namespace

class TestServiceReply : public QObject {
    Q_OBJECT

private slots:
    void chatContent_data();
    void chatContent();
    void modelIds_data();
    void modelIds();
};

// The reader takes the content of the first choice's message, and the last of a repeated member
// counts at every level. A body that is broken anywhere, even after the text it found, is refused
// as not JSON.
void TestServiceReply::chatContent_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");  // the text, or the refusal

    QTest::newRow("the first choice's text, escapes decoded")
        << QByteArray(R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant",)"
                      R"("content":"caf\u00e9\n"},"finish_reason":"stop"}],"usage":{}})")
        << QString::fromUtf8("caf\u00e9\n");
    // Later choices may be malformed, as a message of 7 or a bare list, without causing a refusal.
    QTest::newRow("later choices are not looked at")
        << QByteArray(R"({"choices":[{"message":{"content":"one"}},{"message":7},[]]})")
        << QString("one");
    QTest::newRow("repeated choices: the last counts")
        << QByteArray(R"({"choices":[{"message":{"content":"old"}}],)"
                      R"("choices":[{"message":{"content":"new"}}]})")
        << QString("new");
    // The last "choices" is null, so the earlier good list does not save the reply.
    QTest::newRow("repeated choices: the last is no list")
        << QByteArray(R"({"choices":[{"message":{"content":"old"}}],"choices":null})") << kNoChoices;
    QTest::newRow("repeated message: the last has no text")
        << QByteArray(R"({"choices":[{"message":{"content":"a"},"message":{"content":null}}]})")
        << kNoText;
    QTest::newRow("repeated content: the last counts")
        << QByteArray(R"({"choices":[{"message":{"content":"a","content":"b"}}]})")
        << QString("b");
    QTest::newRow("content no text") << QByteArray(R"({"choices":[{"message":{"content":1}}]})")
                                     << kNoText;
    QTest::newRow("first choice no object") << QByteArray(R"({"choices":[["content"]]})")
                                            << kNoText;
    // An empty list has its own refusal, separate from a missing list.
    QTest::newRow("empty choices")
        << QByteArray(R"({"choices":[]})")
        << QString(R"(Unexpected reply from the service: its "choices" list is empty.)");
    QTest::newRow("no choices") << QByteArray(R"({"id":"x"})") << kNoChoices;
    // A syntax error after the found text still makes the whole body not JSON.
    QTest::newRow("broken after the text")
        << QByteArray(R"({"choices":[{"message":{"content":"ok"}},{]})") << kNotJson;
    QTest::newRow("more after the object")
        << QByteArray(R"({"choices":[{"message":{"content":"ok"}}]} {})") << kNotJson;
    // Syntax is judged before the missing list, so this body is refused as not JSON.
    QTest::newRow("broken, without choices") << QByteArray(R"({"id":)") << kNotJson;
    // A list at the top level parses but is not an object.
    QTest::newRow("a list") << QByteArray(R"([{"choices":[]}])") << kNotObject;
    QTest::newRow("a broken list") << QByteArray("[1,") << kNotJson;
    QTest::newRow("empty") << QByteArray() << kNotJson;
}

void TestServiceReply::chatContent()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QString result;
    try {
        // result takes either the returned text or the error's message, so one comparison covers
        // both; any other exception type fails the test.
        result = QString::fromStdString(chatReplyContent(bytes(body)));
    } catch (const UnexpectedReplyError& error) {
        result = QString::fromStdString(error.what());
    }
    QCOMPARE(result, expected);
}

// ids lists the expected ids in order, and error holds the expected refusal, empty when there is
// none. A single model without a text id refuses the whole list, and no partial result is given.
void TestServiceReply::modelIds_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("error");

    QTest::newRow("in order, repeats kept")
        << QByteArray(R"({"object":"list","data":[{"id":"b","object":"model"},{"id":"a"},)"
                      R"({"id":"b"}]})")
        << QStringList{"b", "a", "b"} << QString();
    QTest::newRow("empty list") << QByteArray(R"({"data":[]})") << QStringList() << QString();
    QTest::newRow("repeated data: the last counts")
        << QByteArray(R"({"data":[{"id":"old"}],"data":[{"id":"new"}]})") << QStringList{"new"}
        << QString();
    QTest::newRow("repeated data: the last is no list")
        << QByteArray(R"({"data":[{"id":"old"}],"data":{}})") << QStringList() << kNoData;
    // Only the last "data" is checked for ids, so the missing id in the earlier list does not
    // refuse the reply.
    QTest::newRow("repeated data: the first lacks an id")
        << QByteArray(R"({"data":[{}],"data":[{"id":"a"}]})") << QStringList{"a"} << QString();
    QTest::newRow("repeated id: the last counts")
        << QByteArray(R"({"data":[{"id":"a","id":"b"}]})") << QStringList{"b"} << QString();
    QTest::newRow("repeated id: the last is no text")
        << QByteArray(R"({"data":[{"id":"a","id":null}]})") << QStringList() << kNoId;
    QTest::newRow("a model without id among others")
        << QByteArray(R"({"data":[{"id":"a"},{"name":"b"},{"id":"c"}]})") << QStringList()
        << kNoId;
    QTest::newRow("a model that is no object") << QByteArray(R"({"data":["a"]})")
                                               << QStringList() << kNoId;
    // A syntax error later in the body takes precedence over the missing id.
    QTest::newRow("a model without id, broken later")
        << QByteArray(R"({"data":[{}],"more":[})") << QStringList() << kNotJson;
    QTest::newRow("no data") << QByteArray(R"({"object":"list"})") << QStringList() << kNoData;
    QTest::newRow("a list") << QByteArray(R"([{"id":"a"}])") << QStringList() << kNotObject;
}

void TestServiceReply::modelIds()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, ids);
    QFETCH(QString, error);
    QStringList result;
    QString caught;
    // On a refusal, modelListIds throws before the loop body runs, so result stays empty. Both the
    // message and the list are compared, and the message is empty on success.
    try {
        for (const std::string& id : modelListIds(bytes(body)))
            result << QString::fromStdString(id);
    } catch (const UnexpectedReplyError& e) {
        caught = QString::fromStdString(e.what());
    }
    QCOMPARE(caught, error);
    QCOMPARE(result, ids);
}

QTEST_GUILESS_MAIN(TestServiceReply)
#include "test_service_reply.moc"
