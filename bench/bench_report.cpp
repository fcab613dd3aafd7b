// The campaign report as the campaign screen makes it: the records copied on the UI thread, the
// model and the file built on a worker. The draft PDF, CSV and spreadsheet of a 1,000-fiche
// campaign, and the final PDF/A of a 10,000-fiche one (target: 5 s, UI-thread stall 50 ms).
// Prints the time from the press to the file written, and the UI thread's longest stall meanwhile.
#include "stallmeter.h"
#include "form/schema.h"
#include "platform/heap.h"
#include "report/report.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Picked by i % 8, so the list must keep eight entries. "Présent" stands three times to make up
// three eighths of the fiches.
const char *const kPresence[] = {"Présent", "Présent", "Présent", "Vu", "Non vu", "Non localisé", "Volé", "Détruit"};

// Builds one campaign whose fiches have details, attributes, a related object and an object
// summary with a thumbnail. The values follow from the index alone, so every run of the program
// measures the same records.
std::shared_ptr<Campaign> bigCampaign(int fiches)
{
    auto c = std::make_shared<Campaign>();
    c->id = 1;
    c->idno = QStringLiteral("CAMP-BENCH");
    c->label = QStringLiteral("Campagne de récolement décennal — réserves");
    c->caracteristiques = QStringLiteral("Récolement par salle et par meuble");
    // Filler with the bulk of a thumbnail; it holds no real picture.
    const std::string thumb = "data:image/jpeg;base64," + std::string(24000, 'A');
    for (int i = 0; i < fiches; ++i) {
        auto f = std::make_shared<Fiche>();
        f->id = 1000 + i;
        f->idno = QStringLiteral("REC-%1").arg(i, 5, 10, QLatin1Char('0'));
        f->label = QStringLiteral("Fiche de récolement %1").arg(i);
        f->detailLoaded = true;
        f->objectId = 50000 + i;
        f->objectLabel = QStringLiteral("Vase en faïence à décor bleu, n° %1").arg(i);
        Json a = Json::object();
        a["done"] = Json::array({{{"done", i % 3 ? "Oui" : "Non"}}});
        a["presence_bien"] = Json::array({{{"presence_bien", kPresence[i % 8]}}});
        a["constatEtat"] = Json::array({{{"etat_global", "Bon"},
                                         {"remarques_etatActuel", "Petite fêlure au col — à surveiller"},
                                         {"constat_date", "12 février 2021"}}});
        a["recolement_date"] = Json::array({{{"recolement_date", "12 février 2021"}}});
        // One fiche in five says "Oui": those at index 0, 5, 10 and so on.
        a["recol_suites_objet_inv_c"] = Json::array({{{"recol_suites_objet_inv", i % 5 ? "Non" : "Oui"}}});
        a["numinventaire_expertise"] = Json::array({{{"numinventaire_marque_objet", "Oui"},
                                                     {"numinventaire_commentaires", "Numéro peint sous la base"}}});
        f->attributes = a;
        RelatedSet related;
        RelatedRecord object;
        // The same id as the fiche's objectId and the summary below, so that all three speak of
        // one object.
        object.id = 50000 + i;
        object.idno = QStringLiteral("2016.%1.1").arg(i);
        object.label = *f->objectLabel;
        related.objects.push_back(object);
        f->related = related;
        ObjectSummary o;
        o.id = 50000 + i;
        o.idno = object.idno;
        o.label = object.label;
        // The conversion copies the text for each fiche, about 240 MB for 10,000 of them. It
        // happens while the campaign is built, before any clock runs.
        o.thumbDataUrl = QByteArray::fromStdString(thumb);
        f->object = o;
        c->fiches.push_back(f);
    }
    return c;
}

// The figures of one export, times in milliseconds. runOnce fills it by position, so the order of
// the fields matters.
struct Run {
    double totalMs;
    // From the start until the snapshot has arrived, including what the event loop did between
    // slices.
    double snapshotMs;
    double stallMs;
    double stallCpuMs;   // the UI thread's own work in its longest stretch between two ticks
    double stallWaitMs;  // how long, within the longest stall, the UI thread waited for a core
    // Stays 0 for CSV and spreadsheet files, and for a PDF that can't be read back.
    int pages;
};

enum class Kind { Draft, Final, Csv, Xlsx };

// Makes one export from press to written file and measures it. The snapshot is taken on the
// calling thread, then a worker builds the model and writes the file while this thread runs its
// event loop. A failed write is reported on stderr, but its times are still returned and counted.
Run runOnce(const std::shared_ptr<const Campaign> &campaign, const ListOptionsCache &lists, const QString &path, Kind kind)
{
    const bool pdf = kind == Kind::Draft || kind == Kind::Final;
    StallMeter meter;
    meter.start();
    QElapsedTimer clock;
    clock.start();
    std::shared_ptr<ReportSnapshot> snapshot;
    QEventLoop loop;
    // The callback may run before connect returns. Its quit() then does nothing, since the loop
    // isn't running yet, and a later exec() would wait for a quit that has already passed; hence
    // the test of snapshot below.
    QCoro::connect(takeReportSnapshotInSlices(campaign, lists, QDate::currentDate()), &loop,
                   [&](std::shared_ptr<ReportSnapshot> s) {
                       snapshot = std::move(s);
                       loop.quit();
                   });
    if (!snapshot)   // a small campaign is copied in one slice, before the loop could run
        loop.exec();
    const double snapshotMs = double(clock.nsecsElapsed()) / 1e6;
    QFutureWatcher<QString> watcher;
    // Connected before setFuture, so that a worker that ends quickly can't finish unnoticed and
    // leave the loop running.
    QObject::connect(&watcher, &QFutureWatcher<QString>::finished, &loop, &QEventLoop::quit);
    // Captured by value: the worker shares ownership of the snapshot and has its own path and
    // kind. It doesn't touch the campaign.
    watcher.setFuture(QtConcurrent::run([snapshot, path, kind] {
        const CampaignReport report = buildCampaignReport(*snapshot);
        switch (kind) {
        case Kind::Draft: return writeReportPdf(report, path);
        case Kind::Final: return writeReportPdf(report, path, ReportStage::Final);
        case Kind::Csv: return writeReportCsv(report, path);
        case Kind::Xlsx: return writeReportXlsx(report, path);
        }
        // Each kind returns from the switch; this only gives the lambda a value on every path. An
        // empty string means success.
        return QString();
    }));
    // Running the loop, rather than blocking on the future, lets this thread go on handling
    // events, without which the whole export would count as one stall.
    loop.exec();
    // Taken before the file is read back and copied, so neither adds to the time or to the stall.
    const double totalMs = double(clock.nsecsElapsed()) / 1e6;
    const double stall = meter.stopMs();
    if (!watcher.result().isEmpty())
        std::fprintf(stderr, "write failed: %s\n", qPrintable(watcher.result()));
    int pages = 0;
    if (pdf) {
        // Pages are counted in the written file itself. The newline ending the search text keeps
        // the "/Type /Pages" nodes of the page tree out of the count.
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            pages = int(f.readAll().count("/Type /Page\n") + 0);
        // TALLIVO_KEEP_REPORT=dir keeps the last file of each case, to be checked and looked at.
        const QString keep = qEnvironmentVariable("TALLIVO_KEEP_REPORT");
        if (!keep.isEmpty()) {
            const QString kept = keep + QLatin1Char('/') + QFileInfo(path).fileName();
            // QFile::copy doesn't overwrite an existing file, so the copy of the previous run has
            // to go first.
            QFile::remove(kept);
            QFile::copy(path, kept);
        }
    }
    return {totalMs, snapshotMs, stall, meter.worstCpuMs(), meter.worstWaitMs(), pages};
}

} // namespace

int main(int argc, char **argv)
{
    tuneHeapForUiThread();   // as the application does
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);   // each case's figures as soon as measured
    // Both campaigns are built whatever cases are chosen, so the large one takes its time and
    // memory even for a CSV run alone.
    const auto campaign = bigCampaign(1000);
    const auto large = bigCampaign(10000);
    ListOptionsCache lists;
    lists.setEntry(DONE_LIST_ID, {{187, QStringLiteral("oui"), QStringLiteral("Oui")}, {188, QStringLiteral("non"), QStringLiteral("Non")}});
    // The runs of a case write to the same file name here, each replacing the last; the directory
    // goes with its files when main ends.
    QTemporaryDir dir;
    struct Case {
        Kind kind;
        std::shared_ptr<const Campaign> campaign;
        const char *name;
        const char *file;
        // At least 1, as the median and the maximum are read from the results without a test for
        // none.
        int runs;
    };
    const Case cases[] = {
        {Kind::Draft, campaign, "PDF procès-verbal (draft)", "pv.pdf", 5},
        {Kind::Csv, campaign, "CSV export", "f.csv", 5},
        {Kind::Xlsx, campaign, "Spreadsheet export", "f.xlsx", 5},
        {Kind::Final, large, "Final PDF/A procès-verbal", "final.pdf", 3},
    };
    // An argument picks the cases whose name holds it ("Final").
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (const Case &k : cases) {
        // The case of letters is ignored: "pdf" picks both the draft and the final. A text that
        // matches no name runs nothing and still ends with 0.
        if (!only.isEmpty() && !QString::fromLatin1(k.name).contains(only, Qt::CaseInsensitive))
            continue;
        std::vector<Run> runs;
        for (int i = 0; i < k.runs; ++i)
            runs.push_back(runOnce(k.campaign, lists, dir.filePath(QString::fromLatin1(k.file)), k.kind));
        // Sorted by total time, so the middle run gives the median: index 2 of 5, or 1 of 3. The
        // page count printed is that run's too.
        std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.totalMs < b.totalMs; });
        double worstStall = 0;
        double worstStallWait = 0;
        double worstCpu = 0;
        double worstSnapshot = 0;
        for (const Run &r : runs) {
            // Must come before worstStall is raised, or the test could never hold. The wait kept
            // is that of the run with the longest stall, not the longest wait: stalls of 12, 30
            // and 20 ms keep the wait of the second. The CPU and snapshot figures are maxima of
            // their own and may come from other runs.
            if (r.stallMs > worstStall)
                worstStallWait = r.stallWaitMs;
            worstStall = std::max(worstStall, r.stallMs);
            worstCpu = std::max(worstCpu, r.stallCpuMs);
            worstSnapshot = std::max(worstSnapshot, r.snapshotMs);
        }
        const bool pdf = k.kind == Kind::Draft || k.kind == Kind::Final;
        std::printf("%s of a %d-fiche campaign: median %.0f ms, max %.0f ms (%d runs); records copied on the UI "
                    "thread (in slices) in at most %.1f ms; longest UI-thread stall %.1f ms (of which %.1f ms waiting for "
                    "a core; its own work at most %.1f ms)%s\n",
                    k.name, int(k.campaign->fiches.size()), runs[runs.size() / 2].totalMs, runs.back().totalMs, k.runs,
                    worstSnapshot, worstStall, worstStallWait, worstCpu,
                    pdf ? qPrintable(QStringLiteral("; %1 pages").arg(runs[runs.size() / 2].pages)) : "");
    }
    return 0;
}
