#pragma once
// The ten-year picture: fiches checked per month and in all since the start of a décennal
// period, against an even pace over its ten years, for all its campaigns or one, and for all
// places or one. Read from the cached records only; fast enough to follow every change.
#include "cache/records.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

struct DecennialFilter {
    // A campaigns' décennal ("2016-2025"; empty for the campaigns without one); none: the one
    // holding today, else the most recent.
    std::optional<QString> period;
    qint64 campaignId = 0;   // 0: every campaign of the period
    QString place;           // a localisation; empty: every place
};

struct DecennialMonth {
    QDate month;             // its first day
    int checked = 0;         // fiches whose check is dated in the month
    int cumulative = 0;      // checked up to the month's end (undated checks left out)
    int planned = 0;         // the fiches an even pace over the period has checked by then
};

struct DecennialPicture {
    QString period;          // the one shown
    QDate start, end;        // first and last day of the period (a period that names no years:
                             // the months of its dated checks)
    int total = 0;           // fiches to check, each once however many campaigns hold it
    int checked = 0;         // marked done
    int undated = 0;         // done without a readable date of the check
    std::vector<DecennialMonth> months;
    // The choices the filter may take.
    QStringList periods;                              // most recent first
    std::vector<std::pair<qint64, QString>> campaigns;  // of the period: id, label
    QStringList places;                               // of the chosen campaigns, sorted
};

DecennialPicture decennialPicture(const CampaignList &campaigns, const DecennialFilter &filter, QDate today);

// The figures for the annual report: UTF-8 with a byte-order mark, ";" separators, CRLF;
// months as MM/AAAA.
QByteArray decennialCsv(const DecennialPicture &picture);

// The date of a fiche's check (the latest when it holds several), from the read-back of a
// save when there is one, else from the synchronised detail; invalid when none can be read.
QDate checkDateOf(const Fiche &fiche);
