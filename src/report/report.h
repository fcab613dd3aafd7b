#pragma once
// The campaign report: a draft of the procès-verbal de récolement and the CSV export of the
// fiches. Everything is read from a copy of the cached records taken on the UI thread, so the
// model and the files are built on a worker while the cache goes on changing.
#include "cache/listoptions.h"
#include "cache/records.h"
#include "cache/stats.h"
#include "cache/syncstate.h"
#include "form/finalrecord.h"

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// What the report reads, copied out of the cache: the campaign's fields and attributes, each
// fiche without its object's media, and the list items that name list values.
// Who signs: the institution as the settings name it.
struct ReportInstitution {
    QString name;                 // "Établissement"
    bool museeDeFrance = false;   // "Appellation « musée de France »"
    QString responsable;          // "Responsable scientifique des collections"
    QString account;              // the account the fiches were checked from, when no récoleur is named
};

// The final version the campaign holds and the fingerprints of the fiches it covered, as this
// cache remembers them.
struct CoveredByFinal {
    FinalReportRecord record;
    std::shared_ptr<const FicheFingerprints> fiches;
};

struct ReportSnapshot {
    Campaign campaign;            // fiches left empty: see fiches
    std::vector<Fiche> fiches;
    ListOptionsCache lists;       // a private copy, without the cache's change callback
    QDate date;                   // the day the report is made
    ReportInstitution institution;
    std::optional<CoveredByFinal> final;   // for a draft: what the final version covered
};

ReportSnapshot takeReportSnapshot(const Campaign &campaign, const ListOptionsCache &lists, QDate date,
                                  ReportInstitution institution = {});
// The same, taken on the UI thread a few milliseconds at a time so a large campaign never
// freezes the window: each fiche is copied whole, as it is at its turn.
QCoro::Task<std::shared_ptr<ReportSnapshot>> takeReportSnapshotInSlices(std::shared_ptr<const Campaign> campaign,
                                                                        const ListOptionsCache &lists, QDate date,
                                                                        ReportInstitution institution = {});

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
    QString localisation;         // where the check found it
    QString previousLocalisation; // where the previous check had it
    bool moved = false;           // found elsewhere than where the previous check had it
    QString recoleur;             // who checked it: the fiche's récoleur, else the account
    QString marking;              // "oui" when its number is marked on it or on a label, "non" when the fiche says not
    QString conformity;           // "oui", "non" or empty
    bool missingFromInventory = false;   // "Présence à l'inventaire" says it is not there
    QString recolementDate;       // JJ/MM/AAAA (a period: two dates joined by " - ")
    QString constatDate;
    bool identificationPb = false;
    bool plusieursFois = false;
    QStringList followUps;        // follow-ups to do, by their short name ("inventorier", …)
    bool toInventory = false;     // the "inventorier" follow-up is to do, or it is missing from the inventory
    bool toRestore = false;       // its state asks for a restoration, or the "traiter" follow-up is to do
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
    std::vector<std::pair<PresenceClass, int>> classes;   // every class, in kPresenceClasses order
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
    ReportInstitution institution;
    QStringList recoleurs;       // distinct, in order of first appearance
    QStringList places;          // distinct localisations of the fiches, in order of first appearance
    QString firstCheck;          // earliest and latest date of the check among the fiches (JJ/MM/AAAA)
    QString lastCheck;
    QDate date;
    ReportFigures figures;
    std::vector<ReportRow> rows;          // every fiche, in the campaign's order
    std::vector<int> missing;             // indexes into rows
    std::vector<int> destroyed;
    std::vector<int> inventory;           // to inventory or inventoried after the check
    std::vector<int> notChecked;          // not marked done: their check is not finished
    // Anomalies.
    std::vector<int> toMark;              // marking to do
    std::vector<int> identification;      // identification problem
    std::vector<int> toRestore;           // to restore or treat
    std::vector<int> complaints;          // complaint filed
    std::vector<int> moved;               // found elsewhere than expected
    // Changed since the final version (made at finalMadeAt), or not covered by it.
    std::vector<int> changedAfterFinal;
    QDateTime finalMadeAt;                // invalid when the snapshot named no final version
};

// Draft or final procès-verbal.
enum class ReportStage { Draft, Final };

// The SHA-256 (hex) of the figures and lists of the procès-verbal, as printed at the foot of
// the final version: the same records give the same checksum, any change of them another.
QString reportChecksum(const CampaignReport &report);

CampaignReport buildCampaignReport(const ReportSnapshot &snapshot);

// A fingerprint of the fiche's values as the report and the form read them (list values by
// their item, dates as JJ/MM/AAAA), so the same values give the same print whichever format
// the cache holds them in (the read-back of a save, or the detail of a synchronisation).
// 0 when the cache holds none of its values.
quint64 ficheFingerprint(const Fiche &fiche, const ListOptionsCache &lists);
FicheFingerprints ficheFingerprints(const ReportSnapshot &snapshot);
// The campaign's final version and what it covered, when this cache made it and the campaign
// still holds that version.
std::optional<CoveredByFinal> coveredByFinal(const SyncState &state, const Campaign &campaign);
// The final version of a campaign holding the fiche that the fiche was changed after.
std::optional<FinalReportRecord> modifiedAfterFinal(const SyncState &state, const ListOptionsCache &lists,
                                                    const Fiche &fiche);

// A date as the report gives it: JJ/MM/AAAA whether the server wrote "16 Décembre 2026",
// "2026-12-16" or "16/12/2026"; a month or a year alone stays so ("12/2026", "2026"); each end of
// a period likewise. Text that is no date is returned trimmed.
QString reportDate(const QString &text);

// The short name of a follow-up group ("Suite — inventorier" gives "inventorier").
QString followUpName(const QString &groupLabel);

// "{idno}-proces-verbal-2025-03-01.pdf" / "{idno}-fiches-2025-03-01.csv": characters that file
// systems refuse become "-"; a campaign without idno is named by its id.
QString reportFileName(const Campaign &campaign, QDate date, const QString &kind, const QString &suffix);

// The columns of the exports, and one fiche's cells (dates as JJ/MM/AAAA, yes/no as oui/non).
QStringList reportHeader();
QStringList reportCells(const CampaignReport &report, const ReportRow &row);

// The CSV text: UTF-8 with a byte-order mark, ";" separators, CRLF line ends, a header row
// then one row per fiche. A value that a spreadsheet would take for a formula gets a leading
// apostrophe; a plain signed number ("-12") is left as it is, since it cannot be one.
QByteArray reportCsv(const CampaignReport &report);
// The field as written, quoted when needed (exposed for the tests).
QString csvField(const QString &value);

// Write atomically (a temporary file renamed over the target). Return an empty text, or the
// French message of the failure.
QString writeReportCsv(const CampaignReport &report, const QString &path);
// The final version is PDF/A-1b (fonts embedded) with the date and the checksum at its foot.
// The spreadsheet (.xlsx): the same columns with typed cells (dates as dates), the header row
// frozen and filtered, and a sheet of figures.
QString writeReportXlsx(const CampaignReport &report, const QString &path);
QString writeReportPdf(const CampaignReport &report, const QString &path, ReportStage stage = ReportStage::Draft);
// The writing both share: write fills the device; QSaveFile replaces the target only once
// everything was written.
QString writeReportFile(const QString &path, const std::function<bool(QIODevice &)> &write);
