#include "chat/ServiceReply.h"

#include "chat/ServiceError.h"
#include "settings/JsonCursor.h"

namespace {

using Kind = JsonCursor::Kind;

// Hands the name of each member of the object at the cursor to `member`,
// which reads or skips its value; a value that is no object is passed over.
// True when it was an object.
template <typename Member>
bool forEachMember(JsonCursor& in, Member member)
{
    if (in.peek() != Kind::Object) {
        in.skipValue();
        return false;
    }
    in.beginObject();
    std::string name;
    while (in.nextMember(&name))
        member(name);
    return true;
}

// Reads the object at the cursor into `text` when its member `wanted` is a
// text; false when it is missing or no text, or the value is no object.
bool readTextMember(JsonCursor& in, std::string_view wanted, std::string& text)
{
    bool found = false;
    forEachMember(in, [&](const std::string& name) {
        if (name != wanted) {
            in.skipValue();
        } else if (in.peek() == Kind::String) {
            found = in.readString(&text);
        } else {
            found = false;
            in.skipValue();
        }
    });
    return found;
}

// Reads a whole reply body, handing each member of its object to `member`
// as forEachMember() does.
template <typename Member>
void readReply(std::string_view body, Member member)
{
    JsonCursor in(body);
    const bool object = forEachMember(in, [&](const std::string& name) { member(in, name); });
    if (!in.finish())
        throw UnexpectedReplyError("the body is not JSON.");
    if (!object)
        throw UnexpectedReplyError("the body is not a JSON object.");
}

}  // namespace

std::string chatReplyContent(std::string_view body)
{
    // Why the last "choices" member gives no text, if it does not.
    const char* problem = "it has no \"choices\" list.";
    std::string content;
    readReply(body, [&](JsonCursor& in, const std::string& name) {
        if (name != "choices") {
            in.skipValue();
            return;
        }
        problem = "it has no \"choices\" list.";
        if (in.peek() != Kind::Array) {
            in.skipValue();
            return;
        }
        in.beginArray();
        if (!in.nextElement()) {
            problem = "its \"choices\" list is empty.";
            return;
        }
        bool text = false;
        forEachMember(in, [&](const std::string& key) {
            if (key == "message")
                text = readTextMember(in, "content", content);
            else
                in.skipValue();
        });
        problem = text ? nullptr : "its first choice holds no message text.";
        while (in.nextElement())
            in.skipValue();
    });
    if (problem)
        throw UnexpectedReplyError(problem);
    return content;
}

std::vector<std::string> modelListIds(std::string_view body)
{
    // Why the last "data" member gives no list of ids, if it does not.
    const char* problem = "it has no \"data\" list.";
    std::vector<std::string> ids;
    readReply(body, [&](JsonCursor& in, const std::string& name) {
        if (name != "data") {
            in.skipValue();
            return;
        }
        ids.clear();
        problem = "it has no \"data\" list.";
        if (in.peek() != Kind::Array) {
            in.skipValue();
            return;
        }
        problem = nullptr;
        in.beginArray();
        std::string id;
        while (in.nextElement()) {
            if (!readTextMember(in, "id", id))
                problem = "a model in its \"data\" list has no text \"id\".";
            else if (!problem)
                ids.push_back(std::move(id));
        }
        if (problem)
            ids.clear();
    });
    if (problem)
        throw UnexpectedReplyError(problem);
    return ids;
}
