// The CollectiveAccess readers and the cache builders fed damaged answers: nothing but the
// documented shape failure is raised, and a campaign built from an answer (its fiches detailed
// from the same answer) survives the trip through data.json's layout unchanged. The input also
// stands for a damaged campaigns array of data.json, whose campaigns round-trip as well; written
// a piece at a time as a whole save does, they are the text their JSON gives.
#include "ca/readers.h"
#include "ca/terms.h"
#include "cache/builders.h"
#include "cache/cachejson.h"
#include "platform/storejson.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string written(const Json &value)
{
    std::string out;
    storejson::writeSorted(value, std::make_shared<nlohmann::detail::output_string_adapter<char, std::string>>(out));
    return out;
}

// The campaigns' text as a whole save writes it a piece at a time: the bytes the store's writer
// gives their JSON at the place data.json holds them.
void checkText(const CampaignList &campaigns)
{
    Json dom = Json::array();
    for (const auto &c : campaigns)
        dom.push_back(cachejson::toJson(*c));
    std::string expected;
    storejson::writeSorted(dom, std::make_shared<nlohmann::detail::output_string_adapter<char, std::string>>(expected), 2);
    cachejson::CampaignsText text;
    std::string out;
    for (const auto &c : campaigns) {
        text.beginCampaign(*c);
        for (const auto &f : c->fiches) {
            text.addFiche(*f);
            out += text.take();
        }
        text.endCampaign();
    }
    text.finish();
    out += text.take();
    if (out != expected)
        std::abort();
}

// The campaigns as data.json holds them, read back by the cache's own reader: the same text.
void checkRoundTrip(const CampaignList &campaigns)
{
    checkText(campaigns);
    std::string array = "[";
    for (const auto &c : campaigns)
        array += (array.size() > 1 ? "," : "") + written(cachejson::toJson(*c));
    array += "]";
    const CampaignList reread = cachejson::campaignsFromText(array);
    if (reread.size() != campaigns.size())
        std::abort();
    for (std::size_t i = 0; i < reread.size(); ++i)
        if (!reread[i] || written(cachejson::toJson(*reread[i])) != written(cachejson::toJson(*campaigns[i])))
            std::abort();
}

void readAnswer(const Json &answer)
{
    (void)ca::preferredLabel(answer);
    (void)ca::flattenAttributeValues(answer);
    (void)ca::firstAttributeText(answer, "recolement_decennal", "recolement_decennal");
    for (const auto &[key, value] : ca::membersInOrder(answer)) {
        (void)ca::asText(*value);
        (void)ca::asNumber(*value);
        (void)ca::isSet(*value);
    }
    RelatedSet related;
    try {
        related = ca::parseRelated(answer);
    } catch (const AnswerShapeError &) {
        return;   // the documented refusal of a related list that is not an array
    }
    QSet<qint64> known;
    for (const auto &o : related.occurrences)
        known.insert(cachejson::idOf(o.id));
    const auto campaign = cache::buildCampaign(4, QStringLiteral("C4"), QString(), answer, known);
    for (const auto &fiche : campaign->fiches) {
        cache::applyOccurrenceDetail(*fiche, answer);
        if (answer.is_object())
            fiche->editAttributes = answer;
    }
    checkRoundTrip({campaign});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto answer = storejson::parseInOrder(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!answer)
        return 0;
    readAnswer(*answer);
    const CampaignList cached = cachejson::campaignsFromJson(storejson::sorted(*answer));
    checkRoundTrip(cached);
    return 0;
}
