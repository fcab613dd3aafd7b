#pragma once
// The statistics of new records holding copies of a campaign's attributes: derived from the
// JSON alone, with nothing kept from an earlier computation. The counts of the cached records
// must always equal them. Header-only: the executable that includes it links tallivo_cache.
#include "cache/stats.h"

#include <memory>
#include <utility>

inline CampaignStats freshStats(const Campaign &campaign)
{
    Campaign copy;
    for (const auto &f : campaign.fiches) {
        auto fresh = std::make_shared<Fiche>();
        fresh->id = f->id;
        fresh->detailLoaded = f->detailLoaded;
        fresh->attributes = std::as_const(*f).attributes.optional();
        copy.fiches.push_back(std::move(fresh));
    }
    return campaignStats(copy);
}

inline CampaignStats freshStats(const CampaignList &campaigns)
{
    CampaignList copies;
    for (const auto &c : campaigns) {
        auto copy = std::make_shared<Campaign>();
        for (const auto &f : c->fiches) {
            auto fresh = std::make_shared<Fiche>();
            fresh->id = f->id;
            fresh->detailLoaded = f->detailLoaded;
            fresh->attributes = std::as_const(*f).attributes.optional();
            copy->fiches.push_back(std::move(fresh));
        }
        copies.push_back(std::move(copy));
    }
    return groupStats(copies);
}
