#pragma once

// What the program takes from the service's success replies, read straight
// from the body: only the texts that are used are kept, the rest of the
// reply is checked and passed over, so that reading a reply costs little
// more than its text whatever its shape. Plain C++, without Qt.
//
// Both throw UnexpectedReplyError (ServiceError.h) when the body is not
// JSON, not a JSON object, or lacks what is wanted. A member named twice
// counts with its last value, as parseJson() reads it.

#include <string>
#include <string_view>
#include <vector>

// The first choice's message content of a chat-completion reply,
// untrimmed. A reply with no such text (no "choices" list, an empty one, a
// first choice without a text "content" in its "message") is unexpected.
std::string chatReplyContent(std::string_view body);

// The "id" of every element of a model list's "data" array, in the reply's
// order, duplicates kept. A reply without a "data" array, or with an
// element that has no text "id", is unexpected.
std::vector<std::string> modelListIds(std::string_view body);
