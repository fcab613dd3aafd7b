// The store's writer killed at random moments: "write DIR" saves data.json (about 33 MB) again
// and again, each generation a different content, printing "saved N" after each; "check DIR"
// opens the store as the application does and prints the generation the file holds, failing
// unless the file is that generation's whole content and no temporary file is left beside it.
// "journal DIR" saves each generation as one journal entry (the generation and a patch naming
// it), folding them into a whole write of about 8 MB every 16th; "check" then also fails unless
// the patches replayed are exactly those since the last fold, in order.
#include "platform/store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <cstdio>

namespace {

// Generation n's content: as large as a big collection's cache, every element different from
// the previous generation's (only its parity counts, so the writer builds two and spends its
// time writing).
Json content(qint64 n)
{
    n %= 2;
    Json fiches = Json::array();
    for (int i = 0; i < 225000; ++i)
        // Members in name order, as the store reads them back.
        fiches.push_back(Json{{"done", (i + n) % 3 == 0}, {"id", i},
                              {"idno", "R." + std::to_string(n) + "." + std::to_string(i)},
                              {"label", "Récolement de l’objet " + std::to_string(i) + " — génération " + std::to_string(n)}});
    return fiches;
}

int write(const QString &dir)
{
    StoreRegistry stores(dir);
    auto store = QCoro::waitFor(stores.openStore(QStringLiteral("data.json")));
    const Json contents[2] = {content(0), content(1)};
    for (qint64 n = 1;; ++n) {
        store->set("generation", n);
        store->set("fiches", contents[n % 2]);
        QCoro::waitFor(store->save());
        std::printf("saved %lld\n", static_cast<long long>(n));
        std::fflush(stdout);
    }
}

int writeJournal(const QString &dir)
{
    StoreRegistry stores(dir);
    auto store = QCoro::waitFor(stores.openStore(QStringLiteral("data.json")));
    store->enableJournal();
    const std::string pad(8000000, 'x');   // a fold long enough to be killed in
    for (qint64 n = 1;; ++n) {
        if (n % 16 == 1) {
            store->set("generation", n);
            store->set("folded", Json{{"pad", pad}, {"upTo", n}});
            QCoro::waitFor(store->save());
        } else {
            store->setInJournal("generation", n);
            store->addPatch("folded", Json(n));
            QCoro::waitFor(store->saveJournal());
        }
        std::printf("saved %lld\n", static_cast<long long>(n));
        std::fflush(stdout);
    }
}

// The journal's patches are the generations after the last fold, each once, in order.
bool journalMatches(const KeyValueStore &store, qint64 n)
{
    const auto [folded, present] = store.get("folded");
    if (!present || !folded.is_object() || !folded["upTo"].is_number_integer())
        return false;
    qint64 next = folded["upTo"].get<qint64>() + 1;
    for (const auto &patch : store.patches("folded"))
        if (!patch->is_number_integer() || patch->get<qint64>() != next++)
            return false;
    return next == n + 1;
}

int check(const QString &dir)
{
    StoreRegistry stores(dir);
    auto store = QCoro::waitFor(stores.openStore(QStringLiteral("data.json")));
    const auto [generation, present] = store->get("generation");
    if (!present || !generation.is_number_integer()) {
        std::fprintf(stderr, "crashwriter: data.json holds no generation\n");
        return 1;
    }
    const qint64 n = generation.get<qint64>();
    if (store->has("folded")) {
        if (!journalMatches(*store, n)) {
            std::fprintf(stderr, "crashwriter: data.json and its journal are not generation %lld's\n", static_cast<long long>(n));
            return 1;
        }
    } else if (const auto [fiches, hasFiches] = store->get("fiches"); !hasFiches || fiches != content(n)) {
        std::fprintf(stderr, "crashwriter: data.json is not generation %lld's content\n", static_cast<long long>(n));
        return 1;
    }
    const QStringList left = QDir(dir).entryList({QStringLiteral(".data.json.tmp-*")}, QDir::Files | QDir::Hidden);
    if (!left.isEmpty()) {
        std::fprintf(stderr, "crashwriter: %s left after opening\n", qPrintable(left.join(QLatin1Char(' '))));
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(n));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("write"))
        return write(args[2]);
    if (args.size() == 3 && args[1] == QLatin1String("journal"))
        return writeJournal(args[2]);
    if (args.size() == 3 && args[1] == QLatin1String("check"))
        return check(args[2]);
    std::fprintf(stderr, "usage: crashwriter write|journal|check DIR\n");
    return 2;
}
