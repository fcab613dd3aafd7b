#pragma once
// A changed record as data.json's journal holds it, and the journal's changes applied over the
// records read from the file: a save after a check writes that fiche, not the whole cache.
#include "cache/cachejson.h"

#include <memory>
#include <vector>

namespace recordjournal {

// The fiche at ficheIndex of the campaign at campaignIndex, as it is now.
Json ficheChange(std::size_t campaignIndex, const Campaign &campaign, std::size_t ficheIndex, const Fiche &fiche,
                 cachejson::ImageSink *images);
// The campaign's own fields as they are now (its fiches are left where they are).
Json campaignChange(std::size_t campaignIndex, const Campaign &campaign);

// Applies the changes in order. A change finds its record where it was written, else the first
// of its id; one whose campaign or fiche is not there is skipped.
void apply(CampaignList &campaigns, const std::vector<std::shared_ptr<const Json>> &changes,
           const ImageFiles *images = nullptr);

} // namespace recordjournal
