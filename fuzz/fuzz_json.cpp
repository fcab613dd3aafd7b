// The JSON reader of the store files and of every server answer, against nlohmann's parser:
// same texts accepted, same values in order and sorted, the pieces the store and the cache
// read one at a time equal to the whole, and what writeSorted writes read back equal.
#include "support/jsonoracle.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    bool accepted = false;
    if (!jsonoracle::readsAlike(text, &accepted))
        std::abort();
    if (!accepted)
        return 0;
    const Json whole = *storejson::parseInOrder(text);

    if (const auto elements = storejson::elementTexts(text)) {
        if (!whole.is_array() || elements->size() != whole.size())
            std::abort();
        for (std::size_t i = 0; i < elements->size(); ++i) {
            const auto element = storejson::parseInOrder((*elements)[i]);
            if (!element || !jsonoracle::sameValue(*element, whole[i]))
                std::abort();
        }
    } else if (whole.is_array()) {
        std::abort();
    }

    if (const auto members = storejson::objectMembers(text)) {
        if (!whole.is_object())
            std::abort();
        // A repeated name is listed each time; the object keeps its last value.
        Json rebuilt = Json::object();
        for (const auto &[name, valueText] : *members) {
            const auto value = storejson::parseInOrder(valueText);
            if (!value)
                std::abort();
            rebuilt[name] = *value;
        }
        if (!jsonoracle::sameValue(rebuilt, whole))
            std::abort();
    } else if (whole.is_object()) {
        std::abort();
    }

    std::string written;
    storejson::writeSorted(whole, std::make_shared<nlohmann::detail::output_string_adapter<char, std::string>>(written));
    const auto reread = storejson::parseSorted(written);
    if (!reread || !jsonoracle::sameValue(*reread, storejson::sorted(whole)))
        std::abort();
    return 0;
}
