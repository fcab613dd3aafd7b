#pragma once
// What a final procès-verbal covered, as the client that made it remembers: a fingerprint of
// each fiche's values as cached when it was made. A fiche whose values differ later, or that
// the campaign holds and the version did not cover, was changed after it. The server's records
// carry no modification time of their own (only their media files do), and its `modified:`
// search counts whole days, so the values themselves are what is compared.
#include "platform/json.h"

#include <QString>
#include <QtGlobal>
#include <memory>
#include <unordered_map>
#include <vector>

using FicheFingerprints = std::unordered_map<qint64, quint64>;

struct FinalBaseline {
    qint64 campaignId = 0;
    QString record;    // the campaign's record of that version (date and checksum), as written on it
    // Shared with the snapshots of later drafts, never changed once made. A fingerprint of 0:
    // the fiche's values were not in the cache then, so no change of it can be told.
    std::shared_ptr<const FicheFingerprints> fiches;
};

namespace cachejson {
Json baselinesToJson(const std::vector<FinalBaseline> &baselines);
std::vector<FinalBaseline> baselinesFromJson(const Json &value);
}
