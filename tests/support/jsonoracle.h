#pragma once
// nlohmann's parser as the oracle of the store's JSON reader: the unit tests and the fuzz
// target judge it by the same rules. Header-only, so the fuzz build needs no test library.
#include "platform/storejson.h"

#include <cmath>
#include <optional>
#include <string_view>

namespace jsonoracle {

// nlohmann's reading of text, or nullopt when it refuses it.
inline std::optional<Json> nlohmannReading(std::string_view text)
{
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

// Exact comparison, member order and number kinds included (dump alone writes 5 and 5u alike).
inline bool sameValue(const Json &a, const Json &b)
{
    if (a.type() != b.type())
        return false;
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i.key() != j.key() || !sameValue(i.value(), j.value()))
                return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameValue(a[i], b[i]))
                return false;
        return true;
    }
    if (a.is_number_float())
        return a.get<double>() == b.get<double>() && std::signbit(a.get<double>()) == std::signbit(b.get<double>());
    return a == b;
}

// Nesting depth of arrays and objects (a scalar: 0), without recursing past limit.
inline int depth(const Json &value, int limit)
{
    if (limit < 0 || !value.is_structured())
        return 0;
    int deepest = 0;
    for (const Json &element : value)
        deepest = std::max(deepest, depth(element, limit - 1));
    return deepest + 1;
}

// Every reading of ours agrees with nlohmann's: accepted or not (nesting beyond the limit is
// refused by ours), and the same value, in order and sorted.
inline bool readsAlike(std::string_view text, bool *accepted = nullptr)
{
    std::optional<Json> expected = nlohmannReading(text);
    if (expected && depth(*expected, storejson::kMaxDepth + 1) > storejson::kMaxDepth)
        expected.reset();
    const std::optional<Json> sortedRead = storejson::parseSorted(text);
    const std::optional<Json> orderRead = storejson::parseInOrder(text);
    if (accepted)
        *accepted = expected.has_value();
    if (sortedRead.has_value() != expected.has_value() || orderRead.has_value() != expected.has_value()
        || storejson::isValid(text) != expected.has_value())
        return false;
    return !expected
        || (sameValue(*orderRead, *expected) && sameValue(*sortedRead, storejson::sorted(*expected))
            && storejson::isSorted(*sortedRead));
}

} // namespace jsonoracle
