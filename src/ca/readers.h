#pragma once
// Pure readers of default-format Item answers. They never fail on a missing member.
#include "ca/types.h"

namespace ca {

QString preferredLabel(const ItemAnswer &answer);
std::vector<Json> flattenAttributeValues(const Json &bundle);
std::vector<Json> occurrenceAttributeValues(const ItemAnswer &answer, const std::string &code);
QString firstAttributeText(const ItemAnswer &answer, const std::string &code,
                           const std::string &subCode = {});
// The rule of firstAttributeText applied to a list of values (also used on cached values).
QString firstTextOfValues(const std::vector<Json> &values, const std::string &subCode = {});
std::vector<std::string> populatedOccurrenceAttributeCodes(const ItemAnswer &answer);
// Raises a non-CaError failure when a related array is given but is not an array.
RelatedSet parseRelated(const ItemAnswer &answer);

} // namespace ca
