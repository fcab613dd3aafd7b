// The store's writer killed at random moments: "write DIR" saves data.json (about 33 MB) again
// and again, each generation a different content, printing "saved N" after each; "check DIR"
// opens the store as the application does and prints the generation the file holds, failing
// unless the file is that generation's whole content and no temporary file is left beside it.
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
    const auto [fiches, hasFiches] = store->get("fiches");
    if (!hasFiches || fiches != content(n)) {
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
    if (args.size() == 3 && args[1] == QLatin1String("check"))
        return check(args[2]);
    std::fprintf(stderr, "usage: crashwriter write|check DIR\n");
    return 2;
}
