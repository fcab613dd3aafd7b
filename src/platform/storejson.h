#pragma once
// Fast JSON reading and writing: data.json holds every cached record and its thumbnails
// (hundreds of megabytes for a large collection) and is read at start-up; a synchronisation
// reads thousands of server answers.
#include "platform/json.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

namespace storejson {

// A whole JSON text (RFC 8259, UTF-8, an optional byte-order mark), or nullopt when it is not
// one. Object members come back sorted by name in UTF-8 byte order at every depth; a repeated
// name keeps its last value. Accepts and rejects what nlohmann's parser does, except nesting
// deeper than kMaxDepth, which counts as malformed.
std::optional<Json> parseSorted(std::string_view text);
constexpr int kMaxDepth = 1000;

// Objects built with some of their members only: each object that is an element of the array
// at path (member names from the top) keeps the members named in keep; the others are checked,
// not built. A large answer whose reader uses a few members of each row is read without
// building the rest.
struct Thinning {
    std::vector<std::string> path;
    std::vector<std::string> keep;
};

// The same reading with object members in document order, a repeated name keeping its first
// place and its last value, as nlohmann's parser builds an ordered_json: server answers.
std::optional<Json> parseInOrder(std::string_view text, const std::vector<Thinning> &thinnings = {});

// The same check without building anything.
bool isValid(std::string_view text);

// A whole JSON text that is an object, checked: each member's name with the text of its value
// (a view into text), in file order, a repeated name listed each time; nullopt when text is not
// valid JSON or not an object.
std::optional<std::vector<std::pair<std::string, std::string_view>>> objectMembers(std::string_view text);

// The texts of the elements of arrayText (views into it), nullopt when it is not a valid array:
// a large array is then read one element at a time, and by several threads.
std::optional<std::vector<std::string_view>> elementTexts(std::string_view arrayText);

// strtod in the "C" locale whatever the process's locale (the decimal point is always '.'):
// a text out of range comes back as an infinity or zero by its magnitude, as strtod decides.
double parseDouble(const char *text);

// True when every object of value, at every depth, has its members in name order.
bool isSorted(const Json &value);

// value with object members sorted by name at every depth (a repeated name cannot occur in
// an object already built).
Json sorted(Json value);

// Writes value as the store files hold it: two-space indentation, ": " between a name and its
// value, members in name order whatever their order in value, text left unescaped except what
// JSON requires. currentIndent is the indentation of the line value starts on. Throws
// nlohmann's type_error for text that is not UTF-8.
void writeSorted(const Json &value, nlohmann::detail::output_adapter_t<char> out, unsigned currentIndent = 0);

} // namespace storejson
