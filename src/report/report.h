#pragma once
// The campaign report: a draft of the procès-verbal de récolement and the CSV export of the
// fiches. Everything is read from a copy of the cached records taken on the UI thread, so the
// model and the files are built on a worker while the cache goes on changing.
#include "cache/listoptions.h"
#include "cache/records.h"
#include "cache/stats.h"

#include <QDate>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

// What the report reads, copied out of the cache: the campaign's fields and attributes, each
// fiche without its object's media, and the list items that name list values.
struct ReportSnapshot {
    Campaign campaign;            // fiches left empty: see fiches
    std::vector<Fiche> fiches;
    ListOptionsCache lists;       // a private copy, without the cache's change callback
    QDate date;                   // the day the report is made
};

ReportSnapshot takeReportSnapshot(const Campaign &campaign, const ListOptionsCache &lists, QDate date);

// One fiche as the report shows it. Values are read from the edit attributes when the fiche
// has them (the verified read-back of the latest save), else from the default-format detail.
struct ReportRow {
    qint64 ficheId = 0;
    QString ficheIdno;
    QString inventoryNumber;      // the object's idno
    QString designation;          // the object's label, else the fiche's
    bool detailed = false;        // the fiche's detail is in the cache
    QString done;                 // "oui", "non" or empty
    QString presence;             // label of the presence item
    PresenceClass presenceClass = PresenceClass::NotFilled;
    QString etat;                 // global state
    QString recolementDate;       // JJ/MM/AAAA (a period: two dates joined by " - ")
    QString constatDate;
    bool identificationPb = false;
    bool plusieursFois = false;
    QStringList followUps;        // follow-ups to do, by their short name ("inventorier", …)
    bool toInventory = false;     // the "inventorier" follow-up is to do
    QString inventoryDone;        // what was done for it (text and date), when anything
    QString remark;               // the remark typed with the state of the object
};

struct ReportFigures {
    int total = 0;
    int detailed = 0;
    int recoles = 0;
    int pct = 0;
    std::vector<std::pair<QString, int>> presence;   // in order of first occurrence
    int presenceUnknown = 0;                          // detailed fiches without presence
    int identificationPb = 0;
    int plusieursFois = 0;
    std::vector<std::pair<QString, int>> followUps;  // every follow-up of the form, in its order
};

struct CampaignReport {
    QString label;
    QString idno;
    QString decennal;
    QString datesPrevisionnelles;
    QString datesEffectives;
    QString datePv;
    QStringList method;          // "Caractéristiques : …", "Moyens : …"; empty when none
    QStringList fieldCovered;    // texts of the fields covered; empty when none
    QDate date;
    ReportFigures figures;
    std::vector<ReportRow> rows;          // every fiche, in the campaign's order
    std::vector<int> missing;             // indexes into rows
    std::vector<int> destroyed;
    std::vector<int> inventory;           // to inventory or inventoried after the check
    std::vector<int> notChecked;          // not marked done: their check is not finished
};

CampaignReport buildCampaignReport(const ReportSnapshot &snapshot);

// A date as the report gives it: JJ/MM/AAAA whether the server wrote "16 Décembre 2026",
// "2026-12-16" or "16/12/2026"; a month or a year alone stays so ("12/2026", "2026"); each end of
// a period likewise. Text that is no date is returned trimmed.
QString reportDate(const QString &text);

// The short name of a follow-up group ("Suite — inventorier" gives "inventorier").
QString followUpName(const QString &groupLabel);

// "{idno}-proces-verbal-2025-03-01.pdf" / "{idno}-fiches-2025-03-01.csv": characters that file
// systems refuse become "-"; a campaign without idno is named by its id.
QString reportFileName(const Campaign &campaign, QDate date, const QString &kind, const QString &suffix);

// The CSV text: UTF-8 with a byte-order mark, ";" separators, CRLF line ends, a header row
// then one row per fiche. A value that a spreadsheet would take for a formula gets a leading
// apostrophe; a plain signed number ("-12") is left as it is, since it cannot be one.
QByteArray reportCsv(const CampaignReport &report);
// The field as written, quoted when needed (exposed for the tests).
QString csvField(const QString &value);

// Write atomically (a temporary file renamed over the target). Return an empty text, or the
// French message of the failure.
QString writeReportCsv(const CampaignReport &report, const QString &path);
QString writeReportPdf(const CampaignReport &report, const QString &path);
// The writing both share: write fills the device; QSaveFile replaces the target only once
// everything was written.
QString writeReportFile(const QString &path, const std::function<bool(QIODevice &)> &write);
