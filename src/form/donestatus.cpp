/*
 * Reads a fiche's "Récolement fait" answer from two cached forms, edit attributes holding an item
 * id and default-format values holding text, and changes it on the server. setDoneState runs
 * getDoneState on a throwaway fiche to compare the server's answer with what the user saw, then
 * writes, reads back and checks. Both cached forms are brought in line through SyncState::modify,
 * which marks this fiche for the next save. Item ids come from the cached lists, so a write needs
 * the done list loaded beforehand.
 */
#include "form/donestatus.h"

#include "ca/client.h"
#include "ca/terms.h"
#include "cache/cache.h"
#include "form/formmodel.h"
#include "form/schema.h"
#include "settings/settings.h"

#include <stdexcept>

namespace {

// Serves both as the element's code and as the key of the value inside each of its rows.
const char *const kDone = "done";

const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

QString getDoneState(const Fiche &fiche, const ListOptionsCache &lists)
{
    // Without the list's two ids an edit row cannot be interpreted, so the text values below
    // decide alone.
    const auto yesNo = lists.yesNoOf(DONE_LIST_ID);
    if (yesNo && fiche.editAttributes) {
        const Json *rows = member(*fiche.editAttributes, kDone);
        if (rows && rows->is_array() && !rows->empty()) {
            // Only the first row counts; its value is an item id or an item idno.
            const auto read = lists.readItem(DONE_LIST_ID, member(rows->front(), kDone));
            // An edit row holding the "non" item wins over a default-format "oui". A row that
            // resolves to neither item falls through to the text.
            if (read.kind == ListOptionsCache::ItemRead::Item && read.id == yesNo->oui)
                return QStringLiteral("oui");
            if (read.kind == ListOptionsCache::ItemRead::Item && read.id == yesNo->non)
                return QStringLiteral("non");
        }
    }
    if (fiche.attributes) {
        const Json *values = member(*fiche.attributes, kDone);
        if (values && values->is_array()) {
            // A value may be a bare string or an object holding the text under the same key. " Oui
            // " is trimmed and lowered to "oui"; an unknown text is passed over and the next value
            // tried.
            for (const Json &value : *values) {
                const Json *text = value.is_object() ? member(value, kDone) : &value;
                if (!text || !text->is_string())
                    continue;
                const QString t = ca::trimmed(QString::fromStdString(text->get<std::string>())).toLower();
                if (t == QLatin1String("oui"))
                    return QStringLiteral("oui");
                if (t == QLatin1String("non"))
                    return QStringLiteral("non");
            }
        }
    }
    return {};
}

bool isDone(const Fiche &fiche, const ListOptionsCache &lists)
{
    return getDoneState(fiche, lists) == QLatin1String("oui");
}

QCoro::Task<void> setDoneState(CacheService &cache, qint64 ficheId, QString status, std::optional<QString> base)
{
    if (status != QLatin1String("oui") && status != QLatin1String("non"))
        throw std::invalid_argument("setDoneState: status must be \"oui\" or \"non\"");
    // The shared pointer keeps this record alive across the suspensions below, even if the
    // campaigns are replaced meanwhile.
    const std::shared_ptr<Fiche> fiche = cache.state().ficheById(ficheId);
    if (!fiche)
        co_return;
    const auto yesNo = cache.lists().yesNoOf(DONE_LIST_ID);
    if (!yesNo)
        throw CaError(QStringLiteral("Liste « Récolement fait » indisponible — synchronisez d’abord."));
    const qint64 itemId = status == QLatin1String("oui") ? yesNo->oui : yesNo->non;

    const ConnectionSettings settings = cache.settings().current();
    const CaSession session = co_await ca::login(cache.transport(), settings);
    const ListOptionsCache &lists = cache.lists();
    if (base) {
        // A status a colleague set since the switch was shown is not overturned unseen.
        EditAttributes current = co_await ca::getOccurrenceForEdit(cache.transport(), session, ficheId);
        // Read from the server's answer alone: an edit answer without the element means no value,
        // whatever the cached default format still says.
        Fiche probe;
        // Copied, since the answer itself is moved into the cached fiche further down.
        probe.editAttributes = current;
        const QString now = getDoneState(probe, lists);
        cache.state().modify(*fiche, [&] {
            fiche->editAttributes = std::move(current);
            Json attributes = fiche->attributes ? *fiche->attributes : Json::object();
            if (!attributes.is_object())
                attributes = Json::object();
            // The old text has to go with the old edit attributes: getDoneState falls back to it,
            // and an answer cleared on the server would still read as "oui".
            if (now.isEmpty())
                attributes.erase(kDone);
            else
                attributes[kDone] = Json::array({Json{{kDone, now.toStdString()}}});
            fiche->attributes = std::move(attributes);
        });
        // With base "non" and status "oui": a server at "oui" ends here without a write, an empty
        // one raises, and one still at "non" goes on to the write. Both exits save first, because
        // the cached fiche was just refreshed.
        if (now == status || now != *base) {
            co_await ca::logout(cache.transport(), session);
            co_await cache.saveCache();
            if (now == status)
                co_return;
            throw ServerValuesChanged({std::string(kDone)});
        }
    }
    Json values = Json::object();
    values[kDone] = Json::array({Json{{"locale", "fr_FR"}, {kDone, itemId}}});
    co_await ca::putOccurrenceAttributes(cache.transport(), session, ficheId, values);
    EditAttributes readBack = co_await ca::getOccurrenceForEdit(cache.transport(), session, ficheId);
    co_await ca::logout(cache.transport(), session);
    // Stored before the check, so the fiche in memory reflects the server's answer even when the
    // check throws.
    cache.state().modify(*fiche, [&] { fiche->editAttributes = readBack; });

    bool kept = false;
    if (const Json *rows = member(readBack, kDone); rows && rows->is_array())
        for (const Json &row : *rows)
            if (const auto read = lists.readItem(DONE_LIST_ID, member(row, kDone));
                read.kind == ListOptionsCache::ItemRead::Item && read.id == itemId) {
                kept = true;
                break;
            }
    if (!kept)
        throw CaError(QStringLiteral("Le serveur n’a pas enregistré « Récolement fait ». Modification refusée côté CollectiveAccess."));

    // The read-back brought the edit form alone, so the text form is set by hand once the write is
    // confirmed.
    cache.state().modify(*fiche, [&] {
        Json attributes = fiche->attributes ? *fiche->attributes : Json::object();
        if (!attributes.is_object())
            attributes = Json::object();
        attributes[kDone] = Json::array({Json{{kDone, status.toStdString()}}});
        fiche->attributes = std::move(attributes);
    });
    co_await cache.saveCache();
}
