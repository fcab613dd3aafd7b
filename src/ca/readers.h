#pragma once
// Pure readers of default-format Item answers. They never fail on a missing member.
#include "platform/storejson.h"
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
// What parseRelated reads of an item answer's related rows: an answer read with this thinning
// gives the same related set, without building the members no reader uses.
const std::vector<storejson::Thinning> &relatedRowsThinning();
RelatedSet parseRelated(const ItemAnswer &answer);

// The find-service request body asking, for each hit, for what an item read of an occurrence
// holds that the cache keeps: the values of the given element codes, and the related occurrences
// and objects, in the structure the item read is built from.
Json occurrenceBundlesRequest(const std::vector<std::string> &codes);
// A hit of such a find turned into the default-format item answer it stands for (attributes,
// "related"), or nothing when one of the bundles is missing or has a shape that cannot be read.
std::optional<ItemAnswer> itemAnswerFromBundles(Json &&hit, const std::vector<std::string> &codes);
// The element codes of a type in a model-service answer; nothing when the type is not in it.
std::optional<std::vector<std::string>> elementCodesOfType(const Json &model, const std::string &typeCode);

} // namespace ca
