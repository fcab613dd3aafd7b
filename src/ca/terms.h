#pragma once
// The reading terms shared by every reader of server answers (and of cached copies of them).
#include "platform/json.h"

#include <QString>
#include <functional>
#include <vector>

namespace ca {

// Present and not null.
bool isGiven(const Json &object, const char *member);
inline bool isGiven(const Json *value) { return value && !value->is_null(); }
// Given, and not false, 0 or "". "0", [] and {} are set.
bool isSet(const Json &value);
bool isSetMember(const Json &object, const char *member);
// Pointer to the member when given, else nullptr.
const Json *given(const Json &object, const char *member);
// First given member of the chain, else nullptr.
const Json *firstGiven(const Json &object, std::initializer_list<const char *> chain);

// Members (or elements) in member order: plain non-negative integer keys (below 2^32-1)
// first, ascending, then the others in document order. Arrays in their own order.
std::vector<std::pair<std::string, const Json *>> membersInOrder(const Json &value);

// "As a number": NaN for anything that is not a number, a numeric text, bool or null.
double asNumber(const Json &value);
double asNumber(const Json *value);   // missing member -> NaN
// "As a text": texts unchanged, numbers in shortest decimal form (12, not 12.0).
QString asText(const Json &value);
// Shortest decimal form of a number.
QString numberText(double value);

// Trims the application's white-space set at both ends.
QString trimmed(const QString &text);

} // namespace ca
