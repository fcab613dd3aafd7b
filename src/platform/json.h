#pragma once
// JSON as read from the server and written to the cache: document order is kept.
#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
